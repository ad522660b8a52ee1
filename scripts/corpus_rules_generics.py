# Rules for scripts/corpus_compare.py --rules: classifies the member rows that
# change when a type's '~' are shown as the brackets they stand for (spelled
# "#60;" and "#62;", or "#126;" where the text cannot tell, wherever Mermaid
# would read them otherwise), when a changed field's static or abstract mark
# follows its change marker, and when a schema struct's key keeps its '~'.
# Such a row reads the same as its counterpart on the other side once the
# codes are '~' again and the mark stands before the marker. Counterparts
# are looked up in the "before" and "after" snapshots named by CORPUS_BEFORE
# and CORPUS_AFTER.
import glob
import os
import re
from collections import defaultdict

BRACKET = re.compile("#60;|#62;|#126;")
MARK_LAST = re.compile(r" ([\u271a\u2716\u2731])([$*])$")


def normal(line):
    return MARK_LAST.sub(r"\2 \1", BRACKET.sub("~", line))


BY_NORMAL = defaultdict(set)
for side in ("CORPUS_BEFORE", "CORPUS_AFTER"):
    for path in glob.glob(os.path.join(os.environ.get(side, side.lower()), "*.txt")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if text.startswith("{"):
            continue  # JSON documents keep their '~'
        for line in text.splitlines():
            BY_NORMAL[normal(line)].add(line)

ROW = re.compile(r"^\s+[-+#]")


def classify(line):
    if not ROW.match(line) or not (BY_NORMAL.get(normal(line), set()) - {line}):
        return "other"
    if any(MARK_LAST.search(x) for x in BY_NORMAL[normal(line)]):
        return "changed field: mark after marker"
    row = line.strip()
    name = row[1:].split(" : ")[0].split("(")[0]
    if "#126;" in name and not name.startswith(('"', "'", "`", "[")) and BRACKET.sub("~", name).count("~") and \
            "#60;" not in name and "#62;" not in name:
        return "schema key: ~ as written"
    return "generics: brackets shown"
