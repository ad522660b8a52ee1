"""No leaked references or memory over many calls; calls from several
threads at once."""
import collections.abc
import sys
import threading

import numpy

import kestro_cli._core as core

MISSING = "/nonexistent/kestro-test-root"
SOURCE = "class A:\n    x: int = 1\n\n    def f(self, y: 'B') -> None:\n        pass\n\nclass B(A):\n    pass\n"


class BadSeq(collections.abc.Sequence):
    def __len__(self):
        raise OSError("len")

    def __getitem__(self, index):
        if index == 0:
            return "a"
        raise KeyError("boom")


def battery(root, files, names):
    """Wrong and right calls of every function; arguments are made afresh by
    the caller so that a leaked reference keeps them alive."""
    pairs = [("a.py", SOURCE), ("b.ts", "export interface I { x: number }")]
    return [
        (core.class_diagram_from_dir, (root,), {"langs": names}),
        (core.class_diagram_from_dir, (root,), {"include": "x"}),
        (core.class_diagram_from_dir, (root, root), {}),
        (core.class_diagram_from_dir, (root,), {"grouping": "bad", "title": root}),
        (core.class_diagram_from_dir, (root,), {"bogus": files}),
        (core.class_diagram_from_files, (files,), {"direction": "LR", "title": root}),
        (core.class_diagram_from_files, (pairs,), {"show_members": numpy.bool_(True)}),
        (core.class_diagram_from_files, ([("a.py", "x", "y")],), {}),
        (core.class_diagram_from_files, ([("a.py", None)],), {}),
        (core.class_diagram_from_files, ([("a.py", "\udc80")],), {}),
        (core.class_diagram_from_files, (files,), {"show_modules": 1}),
        (core.class_diagram_diff, (files, pairs), {"include_externals": True}),
        (core.class_diagram_diff, (files,), {"head_files": files, "base_files": files}),
        (core.component_diagram_from_dir, (root,), {"include": names, "weights": True}),
        (core.component_json_from_dir, (root,), {"classes": None}),
        (core.component_diagram_diff, (files, [], pairs, []), {"scope": "a"}),
        (core.component_json_diff, (files, [], files, []), {"scope": None}),
        (core.component_json_diff, (files, [], files), {}),
        (core.curated_diagram_from_dir, (root, "{"), {"exclude": BadSeq()}),
        (core.curated_diagram_from_dir, (root, "{}"), {"langs": ["py"]}),
        (core.diff_palette_css, (), {}),
        (core.diff_palette_css, (root,), {}),
        (core.graph_json_from_dir, (root,), {"langs": {"py": 1}}),
        (core.graph_json_from_dir, (root,), {"include": ["[", "*.py"]}),
        (core.graph_json_diff, (files, pairs), {}),
        (core.graph_json_diff, (1, 2), {}),
    ]


def run_battery(iterations):
    for i in range(iterations):
        root = MISSING + str(i % 7)
        files = [("m%d.py" % (i % 5), SOURCE)]
        names = ["py", "ts"]
        for fn, args, kwargs in battery(root, files, names):
            try:
                fn(*args, **kwargs)
            except BaseException:
                pass


def rss_kb():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    import resource

    return pages * resource.getpagesize() // 1024


def test_memory_and_references_stay_flat():
    shared_root = "shared-root-text-" + "x" * 10
    shared_files = [("shared.py", SOURCE)]
    before_refs = (sys.getrefcount(shared_root), sys.getrefcount(shared_files))
    for fn, args, kwargs in battery(shared_root, shared_files, ["py"]) * 50:
        try:
            fn(*args, **kwargs)
        except BaseException:
            pass
    assert (sys.getrefcount(shared_root), sys.getrefcount(shared_files)) == before_refs

    run_battery(1000)
    start = rss_kb()
    run_battery(10000)
    grown = rss_kb() - start
    assert grown < 8 * 1024, f"memory grew by {grown} KiB over 10000 rounds"


def test_calls_from_several_threads():
    inputs = [[("pkg%d/m.py" % t, SOURCE.replace("A", "A%d" % t))] for t in range(8)]
    expected = [core.class_diagram_from_files(files) for files in inputs]
    results = [[] for _ in inputs]
    errors = []

    def work(t):
        try:
            for _ in range(40):
                results[t].append(core.class_diagram_from_files(inputs[t]))
                try:
                    core.class_diagram_from_dir(MISSING, langs=["js"])
                except ValueError as error:
                    assert str(error) == "unsupported language: js"
        except BaseException as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for t, got in enumerate(results):
        assert got == [expected[t]] * 40


def test_forked_child_can_still_call():
    # The parse pool is process-wide; a child forked after the parent used it
    # (multiprocessing's default on Linux) must not wait for workers it lacks,
    # whatever state the workers were in at the fork.
    import os

    files = [("m%d.py" % i, SOURCE.replace("A", "A%d" % i)) for i in range(64)]
    expected = core.class_diagram_from_files(files)
    for _ in range(50):
        core.class_diagram_from_files(files)
        pid = os.fork()
        if pid == 0:
            try:
                os._exit(0 if core.class_diagram_from_files(files) == expected else 3)
            except BaseException:
                os._exit(4)
        _, status = os.waitpid(pid, 0)
        assert os.waitstatus_to_exitcode(status) == 0
