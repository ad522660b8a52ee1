# Rules for scripts/corpus_compare.py --rules: classifies the member rows that
# change when a '~' whose role the row cannot tell is no longer left to
# Mermaid's pairing. A changed row must read the same as its counterpart on
# the other side once "#60;", "#62;" and "#126;" are '~' again; it is then
#  - "untold: shown as '~'" when the new row spells a '~' as "#126;";
#  - "told by a keyword" when it spells none, and a "readonly", "extends" or
#    "keyof" stands right before a '~' or " extends" right after one;
#  - "other" otherwise, shown in full.
# Counterparts are looked up in the "before" and "after" snapshots named by
# CORPUS_BEFORE and CORPUS_AFTER.
import glob
import os
import re
from collections import defaultdict

BRACKET = re.compile("#60;|#62;|#126;")
KEYWORD = re.compile(r"(^|[^\w$.])(readonly|extends|keyof) ~|~ extends( |$|…)")


def normal(line):
    return BRACKET.sub("~", line)


SIDES = {}
for side in ("CORPUS_BEFORE", "CORPUS_AFTER"):
    lines = set()
    for path in glob.glob(os.path.join(os.environ.get(side, side.lower()), "*.txt")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if not text.startswith("{"):
            lines.update(text.splitlines())
    SIDES[side] = lines
BY_NORMAL = defaultdict(set)
for lines in SIDES.values():
    for line in lines:
        BY_NORMAL[normal(line)].add(line)

ROW = re.compile(r"^\s+[-+#]")


def classify(line):
    if not ROW.match(line) or not (BY_NORMAL.get(normal(line), set()) - {line}):
        return "other"
    # The row as the new build writes it.
    after = [x for x in BY_NORMAL[normal(line)] if x in SIDES["CORPUS_AFTER"] and x not in SIDES["CORPUS_BEFORE"]]
    new = after[0] if after else line
    if "#126;" in new:
        return "untold: shown as '~'"
    if KEYWORD.search(normal(line)):
        return "told by a keyword"
    return "other"
