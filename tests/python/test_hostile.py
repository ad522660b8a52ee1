"""Input an attacker or an unlucky caller hands in: a root holding a NUL
byte, sources too large to parse, a process short of memory, threads or
CPUs."""
import hashlib
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys

import pytest

import kestro_cli._core as core

SOURCE = "class A:\n    pass\n\nclass B(A):\n    pass\n"

ROOT_CALLS = [
    ("class_diagram_from_dir", lambda root: core.class_diagram_from_dir(root)),
    ("class_diagram_from_dir by component",
     lambda root: core.class_diagram_from_dir(root, grouping="component")),
    ("component_diagram_from_dir", lambda root: core.component_diagram_from_dir(root)),
    ("component_json_from_dir", lambda root: core.component_json_from_dir(root)),
    ("curated_diagram_from_dir", lambda root: core.curated_diagram_from_dir(root, '{"classes": []}')),
    ("graph_json_from_dir", lambda root: core.graph_json_from_dir(root)),
]


def child(code, limit=None, env=None, cpus=None):
    """Runs `code` in a fresh interpreter, under an address-space limit (in
    MiB) and on a set of CPUs if given; returns the completed process. An
    `env` value of None removes that variable."""
    command = [sys.executable, "-c", code]
    if limit:
        command = ["prlimit", f"--as={limit << 20}"] + command
    if cpus:
        command = ["taskset", "-c", ",".join(map(str, cpus))] + command
    full_env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {}))
    full_env = {name: value for name, value in full_env.items() if value is not None}
    return subprocess.run(command, capture_output=True, text=True, env=full_env, timeout=300)


# A NUL byte in the root ---------------------------------------------------

@pytest.mark.parametrize("call", ROOT_CALLS, ids=[c[0] for c in ROOT_CALLS])
def test_root_with_nul_fails_before_any_read(tmp_path, call):
    # Cut at the NUL, every root names a directory that exists; those with
    # subdirectories used to be walked without end.
    (tmp_path / "flat").mkdir()
    (tmp_path / "flat" / "a.py").write_text(SOURCE)
    (tmp_path / "deep" / "sub").mkdir(parents=True)
    (tmp_path / "deep" / "sub" / "b.py").write_text(SOURCE)
    (tmp_path / "deep" / "sub" / "package.json").write_text('{"name": "sub"}')
    for root in [f"{tmp_path}/flat\0", f"{tmp_path}/flat\0junk", f"{tmp_path}/deep\0",
                 f"{tmp_path}/deep\0/sub", f"{tmp_path}/\0/deep"]:
        with pytest.raises(ValueError) as info:
            call[1](root)
        assert type(info.value) is ValueError
        assert str(info.value) == (f"{root}: IO error for operation on {root}: "
                                   "file name contained an unexpected NUL byte")


# Sources too large, memory too short ----------------------------------------

@pytest.fixture
def sparse(tmp_path):
    """Makes sparse files (a size, hardly any blocks) and removes them even
    when the test fails, so that no 5 GiB file outlives it."""
    made = []

    def make(relative, size):
        target = tmp_path / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        with open(target, "wb") as f:
            f.truncate(size)
        made.append(target)
        return target

    yield make
    for target in made:
        target.unlink(missing_ok=True)


def test_oversized_source_is_refused_without_reading(tmp_path, sparse):
    (tmp_path / "a.py").write_text(SOURCE)
    sparse("pkg/huge.py", 5 << 30)
    # Reading it would need 5 GiB; the limit leaves far less.
    done = child(
        "import kestro_cli._core as core\n"
        "try:\n"
        f"    core.graph_json_from_dir({str(tmp_path)!r})\n"
        "except ValueError as error:\n"
        "    print(type(error).__name__, error)\n",
        limit=1024,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ValueError tree-sitter failed to parse python source: pkg/huge.py: larger than 4 GiB\n"
    # Left out by a glob, it is never looked at.
    graph = json.loads(core.graph_json_from_dir(str(tmp_path), exclude=["pkg/*"]))
    assert [c["name"] for c in graph["classes"]] == ["A", "B"]


def test_read_short_of_memory_raises_memory_error_naming_the_file(tmp_path, sparse):
    (tmp_path / "a.py").write_text(SOURCE)
    big = sparse("pkg/big.py", 1 << 30)
    done = child(
        "import kestro_cli._core as core\n"
        "try:\n"
        f"    core.graph_json_from_dir({str(tmp_path)!r})\n"
        "except MemoryError as error:\n"
        "    print(type(error).__name__, error)\n",
        limit=600,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == (f"MemoryError {big}: IO error for operation on {big}: "
                           "Cannot allocate memory (os error 12)\n")


def small_classes(first, count):
    return "".join(f"class C{i}(B):\n    def f(self, a, b):\n"
                   f"        return a + b * {i} - (a or b) + [a, b, (a, b)][0]\n"
                   for i in range(first, first + count))


def test_parse_short_of_memory_raises_memory_error_naming_the_file(tmp_path):
    # A million small classes need more than 2 GiB of syntax tree; the
    # parse is given up instead of ending the interpreter.
    big = tmp_path / "gen.py"
    big.write_text("".join(f"class C{i}(B):\n    x: int = {i}\n    def f(self): pass\n"
                           for i in range(10**6)))
    assert big.stat().st_size > 56 << 20
    done = child(
        "import kestro_cli._core as core\n"
        "try:\n"
        f"    core.class_diagram_from_dir({str(tmp_path)!r})\n"
        "    print('graph')\n"
        "except MemoryError as error:\n"
        "    print(type(error).__name__, error)\n",
        limit=2048,
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout in ["graph\n", "MemoryError tree-sitter failed to parse python source: "
                           "gen.py: Cannot allocate memory (os error 12)\n"]


def test_files_short_of_memory_beside_others_are_parsed_again_alone(tmp_path):
    # Eight trees at once do not fit under the limit, one at a time do: the
    # files that ran short are parsed again once the others are done.
    for k in range(8):
        (tmp_path / f"m{k}.py").write_text(small_classes(k * 32000, 32000))
    code = (
        "import hashlib, kestro_cli._core as core\n"
        f"print(hashlib.sha256(core.graph_json_from_dir({str(tmp_path)!r}).encode()).hexdigest())\n"
    )
    done = child(code, limit=1024, env={"RAYON_NUM_THREADS": "8"})
    assert done.returncode == 0, done.stderr
    expected = hashlib.sha256(core.graph_json_from_dir(str(tmp_path)).encode()).hexdigest()
    assert done.stdout == expected + "\n"


# A pool that cannot start its threads ---------------------------------------

EMAIL = pathlib.Path(json.__file__).parent.parent / "email"
# A child that prints the graph of the email package and reports on stderr
# how many threads it ran: the caller is one lane, each other lane a worker.
COUNT_THREADS = (
    "import sys, kestro_cli._core as core\n"
    f"sys.stdout.write(core.graph_json_from_dir({str(EMAIL)!r}))\n"
    "threads = [l for l in open('/proc/self/status') if l.startswith('Threads:')][0]\n"
    "sys.stderr.write(threads.split()[1])\n"
)


def lanes_of(**how):
    """The graph a child gives and the lanes it ran, under `child`'s options."""
    done = child(COUNT_THREADS, **how)
    assert done.returncode == 0, (how, done.stderr)
    return done.stdout, int(done.stderr)


def test_pool_without_threads_gives_the_same_result():
    # 8 workers with their stacks and heaps do not fit under these limits: the
    # call goes on with the workers that did start, down to none.
    expected = core.graph_json_from_dir(str(EMAIL))
    started = {}
    for limit in [200, 400, None]:
        graph, started[limit] = lanes_of(limit=limit, env={"RAYON_NUM_THREADS": "8"})
        assert graph == expected, limit
    # Without a limit all eight lanes run (the caller and seven workers).
    if resource.getrlimit(resource.RLIMIT_AS)[0] == resource.RLIM_INFINITY:
        assert started[None] == 8
    assert started[200] < 8


# Short-lived threads, as a service makes its calls -------------------------

# A child that makes one call on each of many threads that end after it, and
# prints how many calls gave the expected graph and how much the resident
# size grew (in MiB) over all but the first few threads.
THREAD_PER_CALL = (
    "import threading, kestro_cli._core as core\n"
    f"expected = core.graph_json_from_dir({str(EMAIL)!r})\n"
    "right = []\n"
    "def call():\n"
    "    try:\n"
    f"        right.append(core.graph_json_from_dir({str(EMAIL)!r}) == expected)\n"
    "    except MemoryError:\n"
    "        right.append(False)\n"
    "def resident():\n"
    "    line = [l for l in open('/proc/self/status') if l.startswith('VmRSS:')][0]\n"
    "    return int(line.split()[1]) >> 10\n"
    "def threads(n):\n"
    "    for _ in range(n):\n"
    "        t = threading.Thread(target=call)\n"
    "        t.start()\n"
    "        t.join()\n"
    "threads(20)\n"
    "before = resident()\n"
    "threads(220)\n"
    "print(right.count(True), resident() - before)\n"
)


@pytest.mark.parametrize("limit", [None, 700], ids=["no-limit", "700MiB"])
def test_threads_that_end_give_their_parse_memory_back(limit):
    # Each thread that parses keeps some memory for its next parse, up to
    # 4 MiB; a thread that ends takes none of it along.
    done = child(THREAD_PER_CALL, limit=limit, env={"RAYON_NUM_THREADS": "8"})
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    calls, grown = map(int, done.stdout.split())
    assert calls == 240
    assert grown < 32, f"resident size grew by {grown} MiB over 220 threads"


# A process allowed fewer CPUs than the machine has ---------------------------

# (CPUs allowed, pool variables, lanes expected; None: the CPUs allowed,
# lowered by a CPU quota of the machine's own if it has one)
LANES_CASES = [
    (1, {}, None),
    (2, {}, None),
    (1, {"RAYON_NUM_THREADS": "3"}, 3),
    (1, {"RAYON_RS_NUM_CPUS": "2"}, 2),
    (2, {"RAYON_NUM_THREADS": "0", "RAYON_RS_NUM_CPUS": "many"}, None),
]
NO_POOL_VARIABLES = {"RAYON_NUM_THREADS": None, "RAYON_RS_NUM_CPUS": None}


@pytest.mark.parametrize("allowed,variables,lanes", LANES_CASES,
                         ids=[f"{c[0]}cpu-{'-'.join(c[1]) or 'plain'}" for c in LANES_CASES])
def test_pool_runs_one_lane_per_allowed_cpu(allowed, variables, lanes):
    # A machine's other CPUs, outside the process's affinity, start no
    # workers; a positive pool variable still decides.
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < allowed or shutil.which("taskset") is None:
        pytest.skip(f"needs taskset and {allowed} CPUs")
    expected = core.graph_json_from_dir(str(EMAIL))
    if lanes is None:
        # Whatever bounds a process with every CPU of ours bounds this one too.
        _, usable = lanes_of(env=NO_POOL_VARIABLES)
        lanes = min(allowed, usable)
    graph, ran = lanes_of(env={**NO_POOL_VARIABLES, **variables}, cpus=mine[:allowed])
    assert graph == expected
    assert ran == lanes
