"""Glob sets of any size: a .gitignore or an exclude list of 100 000 globs,
literal or wildcard, selects the files it names, and nothing reaches the
process's stderr."""
import json
import os
import subprocess
import sys

import pytest

NUMBERS = [0, 1, 7, 42, 99999, 100000]
SUFFIXES = [".py", "a.py", "b_z.py"]
MODULES = sorted(f"x{i}{s[:-3]}" for i in NUMBERS for s in SUFFIXES)

GITIGNORES = {
    "none": [],
    "literal": [f"x{i}.py" for i in range(100000)],
    "wildcard": [f"x{i}[ab]*.py" for i in range(100000)],
}
EXCLUDES = {
    "none": [],
    "literal": [f"**/x{i}.py" for i in range(100000)],
    "wildcard": [f"**/x{i}[ab]*.py" for i in range(100000)],
}

CHILD = """
import json, sys
import kestro_cli._core as core
root, kind = sys.argv[1], sys.argv[2]
exclude = {"none": [], "literal": [f"**/x{i}.py" for i in range(100000)],
           "wildcard": [f"**/x{i}[ab]*.py" for i in range(100000)]}[kind]
graph = json.loads(core.graph_json_from_dir(root, exclude=exclude))
print(json.dumps(sorted(c["module"] for c in graph["classes"])))
"""


@pytest.fixture
def env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    out = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
    out.update(HOME=str(home), GIT_CONFIG_NOSYSTEM="1", PYTHONPATH=os.pathsep.join(sys.path))
    return out


def make_repo(root, lines, env):
    root.mkdir()
    subprocess.run(["git", "init", "-q", str(root)], check=True, env=env)
    for i in NUMBERS:
        for s in SUFFIXES:
            (root / f"x{i}{s}").write_text(f"class C{i}:\n    pass\n")
    (root / ".gitignore").write_text("".join(line + "\n" for line in lines))


def git_modules(root, env):
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "-o", "--exclude-standard"],
                            capture_output=True, text=True, check=True, env=env).stdout.split()
    return sorted(p[:-3] for p in listed if p.endswith(".py"))


@pytest.mark.parametrize("gitignore, exclude", [("literal", "none"), ("wildcard", "none"),
                                                ("none", "literal"), ("none", "wildcard")])
def test_hundred_thousand_globs(tmp_path, env, gitignore, exclude):
    root = tmp_path / "repo"
    make_repo(root, GITIGNORES[gitignore], env)
    if gitignore != "none":
        want = git_modules(root, env)
    else:
        # Literal globs name the x{i}.py files, wildcard ones the others.
        want = sorted(f"x{i}{s[:-3]}" for i in NUMBERS for s in SUFFIXES
                      if not (i < 100000 and (s == ".py") == (exclude == "literal")))
    assert 0 < len(want) < len(MODULES)
    done = subprocess.run([sys.executable, "-c", CHILD, str(root), exclude],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stderr == ""
    assert json.loads(done.stdout) == want
