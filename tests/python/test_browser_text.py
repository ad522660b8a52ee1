"""Texts that Mermaid's lexers and member parser would read as syntax, in the
real browser (tests/mermaid/render.mjs): JavaScript's white space around a
direction word in every place a text lands, member rows and curated notes
whose characters Mermaid reads as member syntax, and the flowchart's labels
holding KaTeX's "$$" or a backslash before n."""
import json
import re

import pytest

import kestro_cli._core as core
from test_browser import check, parse_all, render_all, write_tree

# JavaScript's `\s`, which Mermaid's lexers use.
JS_SPACES = ["\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680", *map(chr, range(0x2000, 0x200B)),
             "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"]
JS_SPACE_RUN = re.compile("[%s]+" % "".join(JS_SPACES))


def shown(text):
    """The text as the browser report gives it: runs of JavaScript white
    space as one blank, none at the ends."""
    return JS_SPACE_RUN.sub(" ", text).strip()


def label(text):
    return shown(text.replace('"', "'"))


def space_cases(tmp_path):
    """"direction", one white space character and "LR" in each place a text
    lands: name -> (diagram, expectations for check)."""
    cases = {}
    for n, w in enumerate(JS_SPACES):
        word = "direction%sLR" % w
        key = "U+%04X" % ord(w)
        python = 'class A:\n    x: int = 1\n    y: """%s"""\n\ndef f():\n    pass\n' % word
        # A string may not hold a raw line break: the enum member then has a
        # plain name.
        enum_member = "'%s'" % word if w not in "\n\r" else "other"
        files = [("d/%s.py" % word, python), ("e.ts", "export enum E { %s = 1 }\n" % enum_member)]
        graph = json.loads(core.graph_json_diff([], files))
        (y,) = [m for c in graph["classes"] for m in c["members"] if m["name"] == "y"]
        row_y = shown("+y : " + y["detail"])
        module = "d." + word
        enum_rows = ["«enumeration»", "+" + shown(enum_member)]

        # Class labels, module boxes, member rows, enum members.
        cases["class_" + key] = (
            core.class_diagram_from_files(files, show_modules=True),
            dict(nodes=[[label(module + ".A"), "+x : int", row_y], ["«module»", label(module), "+f()"],
                        ["e.E"] + enum_rows],
                 clusters=[]))
        # Namespaces: their names are identifiers, but the labels are texts.
        cases["namespace_" + key] = (
            core.class_diagram_from_files(files, grouping="module", show_modules=True),
            dict(nodes=[["A", "+x : int", row_y], ["«module»", label(word), "+f()"],
                        ["E"] + enum_rows],
                 clusters=["d_direction_LR", "e"]))

        # Component flowchart: a package name (node), a directory (cluster),
        # an import specifier (external node; a string may not hold a raw
        # line break).
        specifier = "lib-" + (word if w not in "\n\r" else "other")
        root = tmp_path / ("tree_%d" % n)
        write_tree(root, {
            "pkgs/p/package.json": json.dumps({"name": word}),
            "pkgs/p/index.ts": "export const v: number = 1;\n",
            "%s/ui/package.json" % word: json.dumps({"name": "u"}),
            "%s/ui/index.ts" % word: "export const u: number = 1;\n",
            "app/main.ts": "import x from '%s';\n" % specifier,
        })
        cases["component_" + key] = (
            core.component_diagram_from_dir(str(root), include_externals=True),
            dict(nodes=[["«component»" + label(word)], ["«component»u"], ["«component»app"],
                        [label(specifier)]],
                 clusters=["pkgs", label(word)]))

        # Curated diagram: a note, a stereotype, a relation label.
        croot = tmp_path / ("curated_%d" % n)
        write_tree(croot, {"m/a.py": "class A:\n    x: int = 1\n"})
        manifest = {"classes": [{"id": "A", "kind": "class", "file": "m/a.py", "symbol": "A", "note": word},
                                {"id": "B", "kind": "external", "stereotype": word}],
                    "relations": [["A", "B", "-->", word]]}
        cases["curated_" + key] = (
            core.curated_diagram_from_dir(str(croot), json.dumps(manifest)),
            dict(nodes=[["A", "«class»", "+x : int", shown(word)], ["B", "«%s»" % shown(word)]],
                 edges=[shown(word)]))
    return cases


# TypeScript members whose text holds member syntax, with the row that
# Mermaid shows and its mark ("field" or "method", " static", " abstract").
TS_MEMBERS = [
    ("private destroy$ = new Subject();", "-destroy$", "field"),
    ("static n$ = 0;", "+n$", "field static"),
    ("static $ = 0;", "+$", "field static"),
    ('"f(x)": number;', '+"f(x)" : number', "field"),
    ('"g(": number;', '+"g(" : number', "field"),
    ('"h)": number;', '+"h)" : number', "field"),
    ('"a~b~": number;', '+"a~b~" : number', "field"),
    ('"~A": Covariant<A>;', '+"~A" : Covariant<A>', "field"),
    ('"p*": number;', '+"p*" : number', "field"),
    ("total(): Total$ { return t; }", "+total() : Total$", "method"),
    ('"run(x)"(y: number): void {}', '+"run(x)"(y: number) : void', "method"),
    # The model's own marks and generics keep their effect.
    ("x: Map<string, number>;", "+x : Map<string, number>", "field"),
    ("static of(x: number): Point { return p; }", "+of(x: number) : Point", "method static"),
    ("static cache$: Map<K, V>;", "+cache$ : Map<K, V>", "field static"),
]
TS_ENUM = [("On = 'on'", "+On"), ("'on (default)' = 1", "+'on (default)'"), ("'x$' = 2", "+'x$'"),
           ("'y*' = 3", "+'y*'")]
TS_ABSTRACT = [("abstract load(): void;", "+load() : void", "method abstract"),
               ("abstract step$(): T$;", "+step$() : T$", "method abstract")]
NOTES = ["Retries (max 3) $", "x*", "a)", "uses List~int~ here", "(", "plain note"]


def member_source():
    return ("export class C {\n%s\n}\nexport abstract class D {\n%s\n}\nexport enum E { %s }\n"
            "export type U = Foo | Bar<number> | \"*\" | 'x$';\n" % (
                "\n".join("  " + m for m, _, _ in TS_MEMBERS), "\n".join("  " + m for m, _, _ in TS_ABSTRACT),
                ", ".join(e for e, _ in TS_ENUM)))


def member_cases(tmp_path):
    """name -> (diagram, expectations for check, {node label: [(row, mark)]})."""
    source = member_source()
    classes = {
        "a.C": [(row, mark) for _, row, mark in TS_MEMBERS],
        "a.D": [(row, mark) for _, row, mark in TS_ABSTRACT],
        "a.E": [(row, "field") for _, row in TS_ENUM],
        "a.U": [("+Foo", "field"), ("+Bar<number>", "field"), ("+*", "field"), ("+x$", "field")],
    }
    stereotypes = {"a.D": "«abstract»", "a.E": "«enumeration»", "a.U": "«union»"}
    nodes = [[name] + [row for row, _ in rows] + ([stereotypes[name]] if name in stereotypes else [])
             for name, rows in classes.items()]
    cases = {"members": (core.class_diagram_from_files([("a.ts", source)]), dict(nodes=nodes), classes)}
    # The same rows in a diff, every member added: the marker follows the
    # row, so a closing '$' or '*' of a text is no classifier there either,
    # and the member's own mark keeps its effect.
    diff_rows = {name + " ✚": [(row + " ✚", mark) for row, mark in rows] for name, rows in classes.items()}
    diff_nodes = [[name] + [row for row, _ in rows] + ([stereotypes[name[:-2]]] if name[:-2] in stereotypes else [])
                  for name, rows in diff_rows.items()]
    cases["members_diff"] = (core.class_diagram_diff([], [("a.ts", source)]), dict(nodes=diff_nodes), diff_rows)

    root = tmp_path / "curated_notes"
    write_tree(root, {"m/a.py": "class A:\n    x: int = 1\n\n    @staticmethod\n    def of(y):\n        pass\n"})
    manifest = {"classes": [{"id": "N%d" % i, "kind": "class", "file": "m/a.py", "symbol": "A", "note": note}
                            for i, note in enumerate(NOTES)]}
    notes = {"N%d" % i: [("+x : int", "field"), ("+of(y)", "method static"), (note, "field")]
             for i, note in enumerate(NOTES)}
    cases["curated_notes"] = (
        core.curated_diagram_from_dir(str(root), json.dumps(manifest)),
        dict(nodes=[[name, "«class»"] + [row for row, _ in rows] for name, rows in notes.items()]), notes)
    return cases


# Texts that Mermaid would draw as a KaTeX formula ("$$...$$") or with a line
# break (a backslash before n), in a component name, a directory (subgraph)
# and an import specifier (external node).
FLOW_TEXTS = ["$$x^2$$", "a\\nb", "x\\\\ny", "p$$q\\nr$$"]


def flow_cases(tmp_path):
    """name -> (diagram, expectations for check). A directory name read from
    disk has its backslashes turned into '/', so a subgraph label holds one
    only in a diagram made from file lists."""
    cases = {}
    for n, text in enumerate(FLOW_TEXTS):
        manifests = {"pkgs/p/package.json": json.dumps({"name": text}),
                     "%s/ui/package.json" % text: json.dumps({"name": "u"})}
        sources = {"pkgs/p/index.ts": "export const v: number = 1;\n",
                   "%s/ui/index.ts" % text: "export const u: number = 1;\n",
                   "app/main.ts": "import x from 'lib-%s';\n" % text}
        nodes = [["«component»" + label(text)], ["«component»u"], ["«component»app"], [label("lib-" + text)]]
        if "\\" not in text:
            root = tmp_path / ("tree_%d" % n)
            write_tree(root, {**manifests, **sources})
            cases["flow_dir_%d" % n] = (core.component_diagram_from_dir(str(root), include_externals=True),
                                        dict(nodes=nodes, clusters=["pkgs", label(text)]))
        cases["flow_files_%d" % n] = (
            core.component_diagram_diff([], [], list(sources.items()), list(manifests.items()),
                                        include_externals=True),
            dict(nodes=[[l + " ✚" if l.startswith("«") else l for l in labels] for labels in nodes],
                 clusters=["pkgs", label(text)]))
    return cases


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """The tables rendered by one browser: (spaces, members, flow), each
    name -> (diagram, expectations, rows, report)."""
    tmp_path = tmp_path_factory.mktemp("browser_text")
    spaces = {name: (d, e, None) for name, (d, e) in space_cases(tmp_path / "spaces").items()}
    members = member_cases(tmp_path / "members")
    flow = {name: (d, e, None) for name, (d, e) in flow_cases(tmp_path / "flow").items()}
    diagrams = {name: d for cases in (spaces, members, flow) for name, (d, _, _) in cases.items()}
    reports = render_all(diagrams, tmp_path)
    for name, verdict in parse_all(diagrams, tmp_path).items():
        if verdict != "ok":
            reports[name] = {"error": "parser: " + verdict}
    return tuple({name: (d, e, rows, reports[name]) for name, (d, e, rows) in cases.items()}
                 for cases in (spaces, members, flow))


def check_all(cases):
    failures = []
    for name, (diagram, expected, rows, report) in cases.items():
        try:
            check(report, **expected)
            if rows is not None:
                # Mermaid draws fields before methods.
                marks = {labels[0] if labels[0][0] != "«" else labels[1]:
                         sorted((text, mark) for text, mark in zip(labels, marks) if mark)
                         for labels, marks in zip(report["nodes"], report["marks"])}
                assert marks == {name: sorted(r) for name, r in rows.items()}
        except AssertionError as err:
            failures.append("%s: %s\n%s" % (name, err, diagram))
    assert not failures, "\n\n".join(failures)


def test_javascript_white_space_is_text_in_every_place(rendered):
    check_all(rendered[0])


def test_member_syntax_is_the_models_alone(rendered):
    check_all(rendered[1])


def test_flowchart_labels_show_math_and_backslash_n_as_written(rendered):
    check_all(rendered[2])
