#!/usr/bin/env python3
"""Counts, in the real browser, the member rows of a class diagram that show
a type's bracket the wrong way round, and those that show a '~'.

    scripts/bracket_census.py --build build/python [--truth DIR]
        [--effect DIR] [--python NAME=DIR] [--grouping none]

The model writes '<', '>', '[' and ']' alike as '~', so the row alone does
not say which bracket each one was. A second build of the module, the
"truth" build, writes them as '«' (an opener) and '»' (a closer) instead,
characters that Mermaid leaves alone and that are as long as a '~' in
scalar values, so that every type is cut at the same place. Without
--truth, one is built from this checkout into build-truth/ (only the
bracket table of the type normaliser differs).

Both builds draw the class diagram of each corpus; its class blocks are
rendered in batches by tests/mermaid/render.mjs, and each row shown by the
build under test is set beside the same row of the truth build:
- "wrong": a '«' or '»' of the truth shows as the other bracket;
- "tilde": a '«' or '»' of the truth shows as '~';
- "lost": the row differs in any other way (a character lost or added);
- "any_tilde": the row shows a '~' anywhere, one of the source's own too.
Prints the counts per corpus, as one JSON object per line, and with
--show N up to N rows of each kind.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BATCH = 40000  # characters of one diagram, under Mermaid's maxTextSize

DIAGRAM = """import sys, kestro_cli._core as k
sys.stdout.write(k.class_diagram_from_dir(sys.argv[1], grouping=sys.argv[2]))
"""


def make_truth(out):
    """Builds the truth module into `out` from a copy of this checkout."""
    work = tempfile.mkdtemp(prefix="kestro-truth-")
    try:
        for part in ("CMakeLists.txt", "src", "module", "tests", "bench"):
            source = os.path.join(HERE, part)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, os.path.join(work, part))
        os.symlink(os.path.join(HERE, "node_modules"), os.path.join(work, "node_modules"))
        path = os.path.join(work, "src", "parse", "parse.cpp")
        with open(path, encoding="utf-8") as f:
            code = f.read()
        table = "case '<': case '>': case '[': case ']': out += '~'; break;"
        assert table in code, "the bracket table of the type normaliser moved"
        code = code.replace(table, "case '<': case '[': out += \"\\u00ab\"; break; "
                                   "case '>': case ']': out += \"\\u00bb\"; break;")
        with open(path, "w", encoding="utf-8") as f:
            f.write(code)
        subprocess.run(["cmake", "-S", work, "-B", out, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DKESTRO_BENCH=OFF", "-DPython3_EXECUTABLE=/usr/bin/python3"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", out, "--target", "_core"], check=True, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return os.path.join(out, "python")


def diagram(pythonpath, src, grouping):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return subprocess.run([sys.executable, "-c", DIAGRAM, src, grouping], env=env, check=True,
                          capture_output=True, text=True).stdout


BLOCK = re.compile(r"^\s*class (\S+?)\[")


def blocks(text):
    """Identifier -> the lines of its class block, '{' to '}'."""
    out = {}
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        m = BLOCK.match(lines[i])
        if m and lines[i].endswith("{"):
            j = i + 1
            while lines[j].strip() != "}":
                j += 1
            out[m.group(1)] = lines[i:j + 1]
            i = j
        i += 1
    return out


def batches(blocks_by_id):
    """Diagrams of at most BATCH characters, each a list of identifiers."""
    out, current, size = [], [], 0
    for ident, lines in blocks_by_id.items():
        n = sum(len(line) + 1 for line in lines)
        if current and size + n > BATCH:
            out.append(current)
            current, size = [], 0
        current.append(ident)
        size += n
    if current:
        out.append(current)
    return out


def render(diagrams):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "diagrams.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(diagrams, f)
        done = subprocess.run(["node", os.path.join(HERE, "tests", "mermaid", "render.mjs"), path],
                              capture_output=True, text=True, cwd=HERE, check=True)
    return json.loads(done.stdout)


def shown_rows(report):
    """Each node's shown rows, as (fields, methods), in document order."""
    out = []
    for labels, marks in zip(report["nodes"], report["marks"]):
        fields = [t for t, m in zip(labels, marks) if m.startswith("field")]
        methods = [t for t, m in zip(labels, marks) if m.startswith("method")]
        out.append((fields, methods))
    return out


def census(name, tested, truth, show):
    ids = [i for i in tested if i in truth]
    assert len(ids) == len(tested) == len(truth), "%s: the two builds draw other classes" % name
    diagrams = {}
    for n, group in enumerate(batches({i: tested[i] for i in ids})):
        for side, source in (("t", tested), ("r", truth)):
            diagrams["%s%d" % (side, n)] = "classDiagram\n" + "\n".join(
                line for i in group for line in source[i]) + "\n"
    reports = render(diagrams)
    counts = {"corpus": name, "rows": 0, "bracket_rows": 0, "wrong": 0, "tilde": 0, "lost": 0, "any_tilde": 0}
    examples = {"wrong": [], "tilde": [], "lost": []}
    n = 0
    while "t%d" % n in reports:
        a, b = reports["t%d" % n], reports["r%d" % n]
        assert "error" not in a and "error" not in b, (a.get("error"), b.get("error"))
        for (fa, ma), (fb, mb) in zip(shown_rows(a), shown_rows(b)):
            assert len(fa) == len(fb) and len(ma) == len(mb)
            for row, right in zip(fa + ma, fb + mb):
                counts["rows"] += 1
                counts["any_tilde"] += "~" in row
                if "\u00ab" not in right and "\u00bb" not in right:
                    if row != right:
                        counts["lost"] += 1
                        examples["lost"].append((row, right))
                    continue
                counts["bracket_rows"] += 1
                kind = None
                if len(row) != len(right):
                    kind = "lost"
                else:
                    for x, y in zip(row, right):
                        if y in "\u00ab\u00bb":
                            if x == "~":
                                kind = kind or "tilde"
                            elif x != ("<" if y == "\u00ab" else ">"):
                                kind = "wrong" if x in "<>" else "lost"
                                if kind == "lost":
                                    break
                        elif x != y:
                            kind = "lost"
                            break
                if kind:
                    counts[kind] += 1
                    examples[kind].append((row, right.replace("\u00ab", "<").replace("\u00bb", ">")))
        n += 1
    print(json.dumps(counts))
    for kind, rows in examples.items():
        for row, right in rows[:show]:
            print("  %s: %s\n    source: %s" % (kind, row, right))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "build", "python"))
    ap.add_argument("--truth")
    ap.add_argument("--effect", default=os.path.join(HERE, "node_modules", "effect", "src"))
    ap.add_argument("--python", action="append", default=[], metavar="NAME=DIR")
    ap.add_argument("--grouping", default="none")
    ap.add_argument("--show", type=int, default=0)
    args = ap.parse_args()
    truth = args.truth or make_truth(os.path.join(HERE, "build-truth"))
    corpora = [("effect", args.effect)] + [tuple(p.split("=", 1)) for p in args.python]
    for name, src in corpora:
        census(name, blocks(diagram(args.build, src, args.grouping)),
               blocks(diagram(truth, src, args.grouping)), args.show)


if __name__ == "__main__":
    main()
