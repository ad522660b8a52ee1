"""End to end from Python: class_diagram_from_dir against its floor (the walk
plus a bare tree-sitter parse on the same pool), universal-ctags and pylint's
pyreverse. Prints ratios measured in one run.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/module_bench.py [ROOT]
(ROOT defaults to the interpreter's stdlib; tools come from bench/setup,
the floor program from the build: build/parse_floor.)
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

import kestro_cli._core as core

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(os.path.dirname(HERE), "build")
REPEATS = 5


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def run(cmd, **kwargs):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    diagram = core.class_diagram_from_dir(root)
    print(f"corpus {root}: diagram of {len(diagram.splitlines())} lines")

    # Ours, the floor and ctags alternate, so that a change in the machine's
    # load during the run weighs on all of them alike.
    floor_program = os.path.join(BUILD, "parse_floor")
    has_ctags = shutil.which("ctags") is not None
    ours = floor = walk = ctags = float("inf")
    for _ in range(REPEATS):
        ours = min(ours, best_of(1, lambda: core.class_diagram_from_dir(root)))
        if has_ctags:
            ctags = min(ctags, best_of(1, lambda: run(
                ["ctags", "-R", "--languages=Python", "--output-format=json", "-f", "-", root])))
        out = subprocess.run([floor_program, root, "1"], check=True, capture_output=True,
                             text=True).stdout
        fields = dict(line.split() for line in out.splitlines())
        floor = min(floor, float(fields["floor_seconds"]))
        walk = min(walk, float(fields["walk_seconds"]))
    print(f"class_diagram_from_dir: {ours * 1000:.1f} ms (best of {REPEATS})")
    print(f"floor (walk + bare parse of {fields['files']} files, {int(fields['bytes']) >> 10} KiB): "
          f"{floor * 1000:.1f} ms on {fields['workers']} workers, of which the walk "
          f"{walk * 1000:.1f} ms")
    print(f"  ratio to floor: {ours / floor:.2f}x (target <= 1.3x)")

    if has_ctags:
        print(f"universal-ctags: {ctags * 1000:.1f} ms")
        print(f"  ratio to ctags: {ours / ctags:.2f}x (target <= 1.0x)")
        # The same work on one worker: a like-for-like comparison with the
        # single-threaded ctags that does not depend on how many CPUs are free.
        single = subprocess.run(
            [sys.executable, "-c",
             "import sys, time, kestro_cli._core as k\n"
             "best = float('inf')\n"
             f"for _ in range({REPEATS}):\n"
             "    t = time.perf_counter(); k.class_diagram_from_dir(sys.argv[1])\n"
             "    best = min(best, time.perf_counter() - t)\n"
             "print(best)", root],
            check=True, capture_output=True, text=True,
            env=dict(os.environ, RAYON_NUM_THREADS="1"))
        one = float(single.stdout)
        print(f"  on one worker: {one * 1000:.1f} ms, {one / ctags:.2f}x ctags")
    else:
        print("universal-ctags: not installed (run bench/setup)")

    if shutil.which("pyreverse"):
        for package in ("email", "asyncio"):
            path = os.path.join(root, package)
            if not os.path.isdir(path):
                continue
            ours_pkg = best_of(REPEATS, lambda: core.class_diagram_from_dir(path))
            with tempfile.TemporaryDirectory() as tmp:
                theirs = best_of(1, lambda: run(["pyreverse", "-o", "mmd", "-d", tmp, path], cwd=tmp))
            print(f"pyreverse {package}: {theirs * 1000:.0f} ms, ours {ours_pkg * 1000:.1f} ms: "
                  f"{theirs / ours_pkg:.0f}x faster (target >= 100x)")
    else:
        print("pyreverse: not installed (run bench/setup)")


if __name__ == "__main__":
    main()
