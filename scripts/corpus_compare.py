#!/usr/bin/env python3
"""Compares two directories written by scripts/corpus_snapshot.py.

    scripts/corpus_compare.py BEFORE AFTER [--show N]

For every output it prints how many lines left and how many came in (JSON
documents are compared one class, relation or component per line), then up
to N of those lines. With --rules FILE, a Python file that defines
`classify(line) -> str`, every changed line is counted under the name that
classify gives it, and a line it calls "other" is shown in full.
"""
import argparse
import difflib
import json
import os
import runpy
from collections import Counter


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if text.startswith("{"):
        try:
            doc = json.loads(text)
        except ValueError:
            return text.splitlines()
        out = []

        def walk(prefix, value):
            if isinstance(value, list):
                for item in value:
                    out.append(prefix + json.dumps(item, sort_keys=True, ensure_ascii=False))
            elif isinstance(value, dict):
                for key in sorted(value):
                    walk(prefix + key + ": ", value[key])
            else:
                out.append(prefix + json.dumps(value, ensure_ascii=False))

        walk("", doc)
        return out
    return text.splitlines()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--rules")
    args = ap.parse_args()
    classify = runpy.run_path(args.rules)["classify"] if args.rules else None
    names = sorted(set(os.listdir(args.before)) | set(os.listdir(args.after)))
    total = Counter()
    identical = 0
    for name in names:
        a = os.path.join(args.before, name)
        b = os.path.join(args.after, name)
        if not (os.path.exists(a) and os.path.exists(b)):
            print("%s: only in %s" % (name, "before" if os.path.exists(a) else "after"))
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            if fa.read() == fb.read():
                identical += 1
                continue
        old, new = lines_of(a), lines_of(b)
        gone, came = [], []
        for op in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
            tag, i1, i2, j1, j2 = op
            if tag in ("replace", "delete"):
                gone.extend(old[i1:i2])
            if tag in ("replace", "insert"):
                came.extend(new[j1:j2])
        print("%s: -%d +%d lines" % (name, len(gone), len(came)))
        if classify:
            kinds = Counter()
            for sign, group in (("-", gone), ("+", came)):
                for line in group:
                    kind = classify(line)
                    kinds[kind] += 1
                    total[kind] += 1
                    if kind == "other":
                        print("   other %s %s" % (sign, line[:300]))
            for kind, n in sorted(kinds.items()):
                print("   %-28s %d" % (kind, n))
        else:
            for line in gone[: args.show]:
                print("   - " + line[:300])
            for line in came[: args.show]:
                print("   + " + line[:300])
    print("identical: %d of %d outputs" % (identical, len(names)))
    if classify:
        for kind, n in sorted(total.items()):
            print("total %-28s %d" % (kind, n))


if __name__ == "__main__":
    main()
