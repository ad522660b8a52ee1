#!/usr/bin/env python3
"""Writes the module's outputs on two real corpora into one directory, one
file per (corpus, call), so that two builds can be compared byte for byte
with scripts/corpus_compare.py.

    PYTHONPATH=build/python /usr/bin/python3 scripts/corpus_snapshot.py OUTDIR

Corpora: the Python standard library of the interpreter that runs the script
(or --stdlib DIR) and the TypeScript sources of the pinned `effect` package
(node_modules/effect, or --effect DIR), and any further Python tree given as
--python NAME=DIR (a package unpacked from Debian, say).
"""
import argparse
import os
import sys
import sysconfig

import kestro_cli._core as k


def read_files(root, exts):
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(exts) or name.endswith(".d.ts"):
                continue
            path = os.path.join(dirpath, name)
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except (UnicodeDecodeError, OSError):
                continue
            out.append((os.path.relpath(path, root), text))
    out.sort()
    return out


def calls(name, root, src, exts):
    """(label, thunk) pairs covering every diagram and JSON road."""
    files = read_files(src, exts)
    # Two revisions: each drops a different tenth of the files, and the head
    # also edits a few, so that added, removed and modified all occur.
    base = [f for i, f in enumerate(files) if i % 10 != 3]
    head = []
    for i, (p, t) in enumerate(files):
        if i % 10 == 7:
            continue
        if i % 13 == 0:
            t = t + ("\n\nclass KestroAdded:\n    x: int = 1\n" if p.endswith(".py")
                     else "\n\nexport class KestroAdded { x: number = 1 }\n")
        head.append((p, t))
    manifests = [f for f in read_files(root, ("package.json",))]
    yield "class", lambda: k.class_diagram_from_dir(src)
    yield "class_module", lambda: k.class_diagram_from_dir(src, grouping="module", show_modules=True)
    yield "class_module_nobox", lambda: k.class_diagram_from_dir(src, grouping="module")
    yield "class_component", lambda: k.class_diagram_from_dir(root, grouping="component", show_modules=True)
    yield "class_externals", lambda: k.class_diagram_from_dir(src, include_externals=True, show_members=False, direction="LR", title="corpus")
    yield "class_files", lambda: k.class_diagram_from_files(files, show_modules=True, include_externals=True)
    yield "class_diff", lambda: k.class_diagram_diff(base, head, grouping="module", include_externals=True)
    yield "graph_json", lambda: k.graph_json_from_dir(src)
    yield "graph_json_diff", lambda: k.graph_json_diff(base, head)
    yield "component", lambda: k.component_diagram_from_dir(root, weights=True, include_externals=True, title="corpus")
    yield "component_json", lambda: k.component_json_from_dir(root)
    yield "component_diff", lambda: k.component_diagram_diff(base, manifests, head, manifests, include_externals=True)
    yield "component_json_diff", lambda: k.component_json_diff(base, manifests, head, manifests)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--stdlib", default=sysconfig.get_paths()["stdlib"])
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--effect", default=os.path.join(here, "node_modules", "effect"))
    ap.add_argument("--python", action="append", default=[], metavar="NAME=DIR")
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    corpora = [("stdlib", args.stdlib, args.stdlib, (".py",)),
               ("effect", args.effect, os.path.join(args.effect, "src"), (".ts", ".tsx"))]
    for given in args.python:
        name, _, path = given.partition("=")
        corpora.append((name, path, path, (".py",)))
    for name, root, src, exts in corpora:
        for label, thunk in calls(name, root, src, exts):
            try:
                text = thunk()
            except Exception as e:  # an error is an output too
                text = "ERROR %s: %s\n" % (type(e).__name__, e)
            with open(os.path.join(args.outdir, "%s.%s.txt" % (name, label)), "w", encoding="utf-8") as f:
                f.write(text)
            print("%s.%s: %d bytes" % (name, label, len(text.encode())), file=sys.stderr)


if __name__ == "__main__":
    main()
