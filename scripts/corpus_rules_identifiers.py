# Rules for scripts/corpus_compare.py --rules: classifies the lines that the
# identifier rule (a class never takes a namespace's name) changes in the
# corpus outputs: only module boxes (or classes) whose identifier equals a
# namespace name of the same diagram may change, to the next free
# identifier, together with every line that names them. The namespace names
# come from the "before" snapshot, named by CORPUS_BEFORE.
import glob
import os
import re

NAMESPACES = set()
for path in glob.glob(os.path.join(os.environ.get("CORPUS_BEFORE", "baseline"), "*.class*.txt")):
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"    namespace (\w+) \{$", line)
            if m:
                NAMESPACES.add(m.group(1))


def clashes(ident):
    return ident in NAMESPACES or re.sub(r"_\d+$", "", ident) in NAMESPACES


def classify(line):
    m = re.match(r'\s+class (\w+)\["[^"]*"\]( \{)?$', line)
    if m:
        ident = m.group(1)
        if ident in NAMESPACES:
            return "box id = namespace (before)"
        if clashes(ident):
            return "box id next free (after)"
        return "other"
    m = re.match(r"    (\w+) (--\|>|\.\.\|>|-->|\.\.>) (\w+)$", line)
    if m and (clashes(m.group(1)) or clashes(m.group(3))):
        return "arrow naming a clashing box"
    m = re.match(r'    cssClass "([\w,]+)" kestro\w+$', line)
    if m and any(clashes(i) for i in m.group(1).split(",")):
        return "cssClass naming a clashing box"
    return "other"
