# Rules for scripts/corpus_compare.py --rules: every line that the diagram
# mends for what Mermaid reads a second time may change. A line is put down
# to the text door (JavaScript white space, member syntax) or to the
# identifier pool (Object.prototype names, distinct namespace names); the
# door's rules need CORPUS_BEFORE and CORPUS_AFTER, as their file says.
import os
import runpy

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = [runpy.run_path(os.path.join(HERE, name))["classify"]
         for name in ("corpus_rules_door.py", "corpus_rules_names.py")]


def classify(line):
    for rule in RULES:
        kind = rule(line)
        if kind != "other":
            return kind
    return "other"
