"""Diagrams rendered by the pinned Mermaid in a real browser (chromium through
tests/mermaid/render.mjs, one browser for every diagram) and checked by its
parser: a text from the analysed input or the caller's title is shown as
written and changes nothing else, and the diagrams that Mermaid used to refuse
render."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import kestro_cli._core as core

SOURCE_DIR = Path(os.environ.get("KESTRO_SOURCE_DIR", Path(__file__).parents[2]))
MARKER = "KESTRO-INJECTED"
CHROMIUM = os.environ.get("KESTRO_CHROMIUM", "/usr/bin/chromium")

# Texts that Mermaid would act on. None holds a '/', so that each can also be
# a file or directory name.
HOSTILE = {
    "directive": "a%%{init: {'themeCSS': '.node {display: none;} ." + MARKER + " {display: none;}'}}%%b",
    "directive_open": "a%%{x",
    "directive_close": "}%%z",
    "comment_line": "x\n%% y",
    "cr_directive": "x\r%%{init: {'themeCSS': '." + MARKER + " {color: red;}'}}%%",
    "lf_statements": "x\n    class Evil\n    style Evil fill:#0f0",
    "img": 'ui<img src="t.png">',
    "anchor": '<a href="x.html">x',
    "entity": "a &lt; b #35; c",
}
# Each diagram draws the hostile text beside these two, in this order: an
# unclosed directive would swallow "evil", a closing one would end it.
def trio(text):
    return [text, "evil", "}%%c"]


def shown(text):
    """The text as the reader sees it: white space runs are one blank."""
    return " ".join(text.split())


def label(text):
    """A label's text: its double quotes are single ones."""
    return shown(text.replace('"', "'"))


def module_path(path):
    return path[: path.rfind(".")].replace("/", ".").replace("\\", ".")


def render_all(diagrams, tmp_path):
    node = shutil.which("node")
    assert node, "node is needed to render diagrams"
    assert Path(CHROMIUM).exists(), "chromium is needed to render diagrams (scripts/bootstrap installs it)"
    source = tmp_path / "diagrams.json"
    source.write_text(json.dumps(diagrams))
    done = subprocess.run([node, str(SOURCE_DIR / "tests" / "mermaid" / "render.mjs"), str(source)],
                          capture_output=True, text=True, cwd=SOURCE_DIR, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def parse_all(diagrams, tmp_path):
    """The verdict of the Mermaid parser (tests/mermaid/validate.mjs, under
    jsdom) on each diagram: "ok" or its message."""
    files = {}
    for i, (name, text) in enumerate(diagrams.items()):
        path = tmp_path / ("d%d.mmd" % i)
        path.write_text(text, newline="")
        files[str(path)] = name
    done = subprocess.run([shutil.which("node"), str(SOURCE_DIR / "tests" / "mermaid" / "validate.mjs"), *files],
                          capture_output=True, text=True, cwd=SOURCE_DIR, timeout=600)
    verdicts = {name: "no verdict" for name in diagrams}
    for line in done.stdout.splitlines():
        word, _, rest = line.partition(" ")
        path, _, message = rest.partition(": ")
        if path in files:
            verdicts[files[path]] = "ok" if word == "ok" else message
    return verdicts


def check(report, nodes, clusters=None, edges=None, title=None):
    """`nodes`: the label lists of every node, in any order."""
    assert "error" not in report, report.get("error")
    assert report["elements"] == [] and not report["marked"] and report["styles"] == 1, report
    assert sorted(sorted(n) for n in report["nodes"]) == sorted(sorted(n) for n in nodes)
    if clusters is not None:
        assert sorted(report["clusters"]) == sorted(clusters)
    if edges is not None:
        assert sorted(report["edges"]) == sorted(edges)
    if title is not None:
        assert report["title"] == title


def python_class(field_type=None):
    source = "class A:\n    x: int = 1\n"
    if field_type is not None:
        source += '    y: """%s"""\n' % field_type
    return source


def field_row(path, field_type):
    """The row of field y typed `field_type`, its type text as the extractor
    cleaned it."""
    graph = json.loads(core.graph_json_diff([], [(path, python_class(field_type))]))
    (y,) = [m for c in graph["classes"] for m in c["members"] if m["name"] == "y"]
    row = shown("+y : " + y["detail"]).replace("{", "").replace("}", "")
    # Mermaid shows a pair of '~' in a member row as the brackets of a generic.
    while row.count("~") >= 2:
        row = row.replace("~", "<", 1).replace("~", ">", 1)
    return row


def write_tree(root, files):
    for path, text in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, newline="")


def hostile_cases(tmp_path):
    """Each hostile text in each place of the four diagram kinds: name ->
    (diagram, expectations for check)."""
    cases = {}
    for key, text in HOSTILE.items():
        names = trio(text)
        # Class diagram: file names (labels are qualified names), a member
        # text, the title.
        files = [("m/%s.py" % n, python_class()) for n in names]
        labels = [[label(module_path(p) + ".A"), "+x : int"] for p, _ in files]
        cases["class_paths_" + key] = (core.class_diagram_from_files(files), dict(nodes=labels))
        members = [("m/a.py", python_class(text))]
        cases["class_member_" + key] = (
            core.class_diagram_from_files(members),
            dict(nodes=[["m.a.A", "+x : int", field_row("m/a.py", text)]]))
        faithful_title = "<" not in text and "&" not in text
        cases["class_title_" + key] = (
            core.class_diagram_from_files(members[:0] + [("m/a.py", python_class())], title=text),
            dict(nodes=[["m.a.A", "+x : int"]], title=label(text) if faithful_title else None))

        # Class diff: every class and member added.
        cases["class_diff_" + key] = (
            core.class_diagram_diff([], files),
            dict(nodes=[[l + " ✚", r + " ✚"] for l, r in labels]))

        # Component flowchart: package names, directory names (subgraph
        # labels), imported module names, the title.
        root = tmp_path / ("tree_" + key)
        tree = {}
        for i, n in enumerate(names):
            tree["pkgs/p%d/package.json" % i] = json.dumps({"name": n})
            tree["pkgs/p%d/index.ts" % i] = "export const v%d: number = 1;\n" % i
            tree["%s/ui/package.json" % n] = json.dumps({"name": "u%d" % i})
            tree["%s/ui/index.ts" % n] = "export const u%d: number = 1;\n" % i
        imports = ["lib-" + n for n in names if "\n" not in n and "\r" not in n]
        tree["app/main.ts"] = "".join(
            "import x%d from %s;\n" % (i, json.dumps(n) if '"' not in n else "'%s'" % n)
            for i, n in enumerate(imports))
        write_tree(root, tree)
        component_nodes = ([["«component»" + label(n)] for n in names] +
                           [["«component»u%d" % i] for i in range(3)] + [["«component»app"]] +
                           [[label(n)] for n in imports])
        cases["component_" + key] = (
            core.component_diagram_from_dir(str(root), include_externals=True,
                                            title=text if faithful_title else "deps"),
            dict(nodes=component_nodes, clusters=["pkgs"] + [label(n) for n in names],
                 title=label(text) if faithful_title else "deps"))

        # Curated diagram: a note, a relation label, a stereotype, a member
        # text and a file name (the module stereotype).
        croot = tmp_path / ("curated_" + key)
        write_tree(croot, {"m/a.py": python_class(text), "m/%s.py" % text: "def g():\n    pass\n"})
        manifest = {
            "classes": [
                {"id": "A", "kind": "class", "file": "m/a.py", "symbol": "A", "consts": ["y"], "note": text},
                {"id": "B", "kind": "external", "stereotype": text},
                {"id": "M", "kind": "module", "file": "m/%s.py" % text},
            ],
            "relations": [["A", "B", "-->", text]],
        }
        cases["curated_" + key] = (
            core.curated_diagram_from_dir(str(croot), json.dumps(manifest)),
            dict(nodes=[["A", "«class»", field_row("m/a.py", text), shown(text)],
                        ["B", "«%s»" % shown(text)],
                        ["M", "«module %s.py»" % shown(text), "+g()"]],
                 edges=[shown(text)]))
    return cases


def refused_cases(tmp_path):
    """Diagrams that Mermaid used to refuse: name -> (diagram, expectations)."""
    box = [("pkg/mod.py", "class A:\n    pass\n\ndef f():\n    pass\n")]
    keywords = [("note.py", "def f():\n    pass\n"), ("link/o.py", "class A:\n    pass\n\ndef g():\n    pass\n")]
    db_root = tmp_path / "db_tree"
    write_tree(db_root, {"db/__init__.py": "class Engine:\n    pass\n\ndef connect():\n    pass\n"})
    empty = tmp_path / "empty"
    empty.mkdir(parents=True)
    ts_root = tmp_path / "ts"
    write_tree(ts_root, {"a.ts": "export class T {}\n"})
    titles = ["Shop: core", "[x", "{x", "&x", "*x", "!x", "|x", ">x", "%x", "@x", '"x" y', "'x' y", "a #b",
              "null", "1.5", "a\nconfig: x"]
    cases = {
        "box_in_its_namespace": (
            core.class_diagram_from_files(box, grouping="module", show_modules=True),
            dict(nodes=[["A"], ["«module»", "mod", "+f()"]], clusters=["pkg_mod"])),
        "keywords": (
            core.class_diagram_from_files(keywords, grouping="module", show_modules=True),
            dict(nodes=[["«module»", "note", "+f()"], ["A"], ["«module»", "o", "+g()"]],
                 clusters=["_note", "link_o"])),
        "box_in_its_component": (
            core.class_diagram_from_dir(str(db_root), grouping="component", show_modules=True),
            dict(nodes=[["«module»", "db", "+connect()"], ["Engine"]], clusters=["db"])),
        "keywords_flat": (
            core.class_diagram_from_files(keywords, show_modules=True),
            dict(nodes=[["«module»", "note", "+f()"], ["link.o.A"], ["«module»", "link.o", "+g()"]])),
        # A change to module functions only; a TypeScript tree seen as Python.
        "empty_diff": (core.class_diagram_diff([("m.py", "def f():\n    pass\n")],
                                               [("m.py", "def f():\n    pass\n\ndef h():\n    pass\n")]),
                       dict(nodes=[])),
        "empty_langs": (core.class_diagram_from_dir(str(ts_root), langs=["py"]), dict(nodes=[])),
        "empty_curated": (core.curated_diagram_from_dir(str(empty), json.dumps({"classes": []})),
                          dict(nodes=[])),
    }
    for i, title in enumerate(titles):
        cases["title_%d" % i] = (core.class_diagram_from_files(box, title=title),
                                 dict(nodes=[["pkg.mod.A"]], title=label(title) if "&" not in title else None))
        cases["flow_title_%d" % i] = (core.component_diagram_from_dir(str(empty), title=title),
                                      dict(nodes=[], title=label(title) if "&" not in title else None))
    return cases


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """Both tables rendered by one browser: (hostile, refused), each
    name -> (diagram, expectations, report)."""
    tmp_path = tmp_path_factory.mktemp("browser")
    hostile = hostile_cases(tmp_path / "hostile")
    refused = refused_cases(tmp_path / "refused")
    diagrams = {name: diagram for cases in (hostile, refused) for name, (diagram, _) in cases.items()}
    assert len(diagrams) == len(hostile) + len(refused)
    reports = render_all(diagrams, tmp_path)
    for name, verdict in parse_all(diagrams, tmp_path).items():
        if verdict != "ok":
            reports[name] = {"error": "parser: " + verdict}
    return tuple({name: (diagram, expected, reports[name]) for name, (diagram, expected) in cases.items()}
                 for cases in (hostile, refused))


def check_all(cases):
    failures = []
    for name, (diagram, expected, report) in cases.items():
        try:
            check(report, **expected)
        except AssertionError as err:
            failures.append("%s: %s\n%s" % (name, err, diagram))
    assert not failures, "\n\n".join(failures)


def test_hostile_texts_render_as_written(rendered):
    check_all(rendered[0])


def test_diagrams_mermaid_refused_render(rendered):
    check_all(rendered[1])
