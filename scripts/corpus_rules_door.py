# Rules for scripts/corpus_compare.py --rules: classifies the diagram lines
# that the text door changes when it takes JavaScript's white space where
# Mermaid's lexers decide by it, and encodes the member syntax of a row's or
# note's texts. Such a line differs from its counterpart on the other side
# only in entity codes: decoded, both read the same. The counterpart is
# looked up among the diagram lines of the "before" and "after" snapshots,
# named by CORPUS_BEFORE and CORPUS_AFTER.
import glob
import os
import re
from collections import defaultdict

CODES = {"#126;": "~", "#36;": "$", "#42;": "*", "#40;": "(", "#41;": ")", "#110;": "n", "#58;": ":"}
CODE = re.compile("|".join(map(re.escape, CODES)))


def decoded(line):
    return CODE.sub(lambda m: CODES[m.group(0)], line)


BY_DECODED = defaultdict(set)
for side in ("CORPUS_BEFORE", "CORPUS_AFTER"):
    for path in glob.glob(os.path.join(os.environ.get(side, side.lower()), "*.txt")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if text.startswith("{"):
            continue  # JSON documents carry no codes
        for line in text.splitlines():
            BY_DECODED[decoded(line)].add(line)


def codes(line):
    counts = defaultdict(int)
    for m in CODE.finditer(line):
        counts[m.group(0)] += 1
    return counts


ROW = re.compile(r"^\s+[-+#~]")


def kind_of(line, other):
    """The mend that tells `line` from `other`, its counterpart."""
    a, b = codes(line), codes(other)
    differ = {code for code in CODES if a[code] != b[code]}
    # A row whose text ends with the code (or bare sign) of a classifier.
    if differ <= {"#36;", "#42;"} and ROW.match(line) and any(
            x.rstrip().endswith(("#36;", "#42;")) for x in (line, other)):
        return "member syntax: closing $ or * of a text"
    if differ <= {"#40;", "#41;"}:
        return "member syntax: parenthesis of a text"
    if differ == {"#126;"} and re.match(r"^\s+[-+#~][\"'`\[]", line):
        return "member syntax: ~ of a string-keyed name"
    if differ == {"#110;"}:
        return "JS white space: direction"
    if differ == {"#58;"}:
        return "JS white space: ':' before '#'"
    return None


def classify(line):
    kinds = {kind_of(line, other) for other in BY_DECODED.get(decoded(line), ()) if other != line}
    kinds.discard(None)
    return kinds.pop() if len(kinds) == 1 else "other"
