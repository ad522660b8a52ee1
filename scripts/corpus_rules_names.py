# Rules for scripts/corpus_compare.py --rules: classifies the lines that two
# identifier rules change in the class-diagram outputs: a node or namespace
# named like a property of Object.prototype (a node takes the next free
# identifier, a namespace gets a leading '_'), and namespaces whose names
# were shared by two group keys (the later ones take the next free name),
# together with nodes that give way to those names and every line that names
# a renamed node. Shared names come from the "before" snapshot, named by
# CORPUS_BEFORE.
import glob
import os
import re
from collections import Counter

OBJECT_NAMES = {"__proto__", "constructor", "toString", "toLocaleString", "valueOf", "hasOwnProperty",
                "isPrototypeOf", "propertyIsEnumerable", "__defineGetter__", "__defineSetter__",
                "__lookupGetter__", "__lookupSetter__"}

SHARED = set()  # namespace names that one "before" diagram wrote for two keys
for path in glob.glob(os.path.join(os.environ.get("CORPUS_BEFORE", "baseline"), "*.class*.txt")):
    with open(path, encoding="utf-8") as f:
        counts = Counter(m.group(1) for m in (re.match(r"    namespace (\w+) \{$", line) for line in f) if m)
    SHARED.update(name for name, n in counts.items() if n > 1)


def base(ident):
    return re.sub(r"(_\d+)+$", "", ident)


def renamed(ident):
    """A node whose identifier one of the rules may have moved."""
    b = base(ident)
    return b in OBJECT_NAMES or b in SHARED or any(b.startswith(s + "_") for s in SHARED)


def classify(line):
    m = re.match(r"    namespace (\w+) \{$", line)
    if m:
        name = m.group(1)
        if name in OBJECT_NAMES:
            return "namespace = prototype name (before)"
        if name.startswith("_") and name[1:] in OBJECT_NAMES:
            return "namespace '_' + prototype name"
        if name in SHARED:
            return "namespace shared (before)"
        if base(name) in SHARED or base(name[1:]) in OBJECT_NAMES:
            return "namespace next free"
        return "other"
    m = re.match(r'\s+class (\w+)\["[^"]*"\]( \{)?$', line)
    if m:
        ident = m.group(1)
        if ident in OBJECT_NAMES:
            return "node id = prototype name (before)"
        if base(ident) in OBJECT_NAMES:
            return "node id next free"
        if renamed(ident):
            return "node id past a namespace"
        return "other"
    m = re.match(r"    (\w+) (--\|>|\.\.\|>|-->|\.\.>) (\w+)$", line)
    if m and (renamed(m.group(1)) or renamed(m.group(3))):
        return "arrow naming a renamed node"
    m = re.match(r'    cssClass "([\w,]+)" kestro\w+$', line)
    if m and any(renamed(i) for i in m.group(1).split(",")):
        return "cssClass naming a renamed node"
    return "other"
