"""Rules for scripts/corpus_compare.py: puts every changed line down to one
of the six extraction mends (TypeScript dialect for .ts files misread as JSX,
unexported namespaces, names taken before the 40-character cut, bases written
as calls, comments out of type texts, declared relations preferring a class
over a module box).

    KESTRO_MEND_STEPS=DIR scripts/corpus_compare.py BEFORE AFTER \\
        --rules scripts/corpus_rules_extraction.py

DIR holds the snapshots (scripts/corpus_snapshot.py) of builds with the mends
applied one after another: DIR/0 without any (the same bytes as BEFORE),
DIR/k with mends 1 to k, DIR/6 with all six (the same bytes as AFTER). A line
is put down to the mends of the steps in which it left or came in; a line
that no step changed is "other".
"""
import difflib
import os
import runpy

NAMES = {
    1: "1 typescript dialect",
    2: "2 unexported namespace",
    3: "3 name before the cut",
    4: "4 base written as call",
    5: "5 comment in type text",
    6: "6 class over module box",
}

_lines_of = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                        "corpus_compare.py"))["lines_of"]


def _changed(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        if fa.read() == fb.read():
            return set()
    old, new = _lines_of(a), _lines_of(b)
    out = set()
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag != "equal":
            out.update(old[i1:i2])
            out.update(new[j1:j2])
    return out


def _steps():
    root = os.environ.get("KESTRO_MEND_STEPS")
    if not root:
        raise SystemExit("corpus_rules_extraction: set KESTRO_MEND_STEPS to the directory of step snapshots")
    mends = {}
    for k in sorted(NAMES):
        before, after = os.path.join(root, str(k - 1)), os.path.join(root, str(k))
        for name in sorted(os.listdir(after)):
            for line in _changed(os.path.join(before, name), os.path.join(after, name)):
                mends.setdefault(line, set()).add(k)
    return mends


_MENDS = _steps()


def classify(line):
    ks = _MENDS.get(line)
    if not ks:
        return "other"
    return " + ".join(NAMES[k] for k in sorted(ks))
