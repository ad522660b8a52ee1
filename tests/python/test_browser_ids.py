"""Identifiers and namespace names in the real browser: a name that is a
property of Object.prototype, in every place where a name becomes an
identifier or a namespace, and group keys that sanitise alike. Mermaid keeps
classes and namespaces in plain objects, so such an id made it throw or drop a
node, and two keys that sanitise alike were drawn as one namespace."""
import json
import re

import pytest

import kestro_cli._core as core
from test_browser import check_all, parse_all, render_all, write_tree

OBJECT_NAMES = ["__proto__", "constructor", "toString", "toLocaleString", "valueOf", "hasOwnProperty",
                "isPrototypeOf", "propertyIsEnumerable", "__defineGetter__", "__defineSetter__",
                "__lookupGetter__", "__lookupSetter__"]

B_PY = ("b.py", "class B:\n    pass\n")
# A module box that depends on b.B, so that the box has an edge.
BOX_PY = "from b import B\n\nclass A(B):\n    pass\n\ndef f(x: B) -> B:\n    pass\n"


def markdown(text):
    """A class-diagram label as shown: Markdown makes __x__ bold."""
    return re.sub(r"__(.+?)__", r"\1", text)


def object_name_cases(tmp_path):
    """Each Object.prototype name in each place: name -> (diagram, expectations)."""
    cases = {}
    for n in OBJECT_NAMES:
        box = ["«module»", markdown(n), "+f(x: B) : B"]
        files = [(n + ".py", BOX_PY), B_PY]
        # The module box's id is the name itself.
        cases["box_" + n] = (core.class_diagram_from_files(files, show_modules=True),
                             dict(nodes=[box, [markdown(n) + ".A"], ["b.B"]]))
        # ... and its namespace's name too.
        cases["box_namespace_" + n] = (
            core.class_diagram_from_files(files, grouping="module", show_modules=True),
            dict(nodes=[box, ["A"], ["B"]], clusters=["_" + n, "b"]))
        # A base class outside the graph.
        cases["external_" + n] = (
            core.class_diagram_from_files([("m.py", "class A(%s):\n    pass\n" % n)], include_externals=True),
            dict(nodes=[["m.A"], ["«external»", markdown(n)]]))

        # A package of that name: a namespace of the class diagram grouped by
        # component, a node, a subgraph and an external node of the flowchart.
        root = tmp_path / ("tree_" + n)
        write_tree(root, {
            "%s/package.json" % n: json.dumps({"name": n}),
            "%s/index.ts" % n: "import { X } from 'other';\nexport class A extends X {}\n",
            "%s/sub/package.json" % n: json.dumps({"name": "sub"}),
            "%s/sub/index.ts" % n: "import { A } from '%s';\nexport class S extends A {}\n" % n,
            "other/package.json": json.dumps({"name": "other"}),
            "other/index.ts": "import * as e from '%s-ext';\nexport class X {}\n" % n,
        })
        cases["component_namespace_" + n] = (
            core.class_diagram_from_dir(str(root), grouping="component"),
            dict(nodes=[["A"], ["S"], ["X"]], clusters=["_" + n, "sub", "other"]))
        cases["flowchart_" + n] = (
            core.component_diagram_from_dir(str(root), include_externals=True),
            dict(nodes=[["«component»" + n], ["«component»sub"], ["«component»other"], [n + "-ext"]],
                 clusters=[n]))
        ext_root = tmp_path / ("ext_" + n)
        write_tree(ext_root, {"app/package.json": json.dumps({"name": "app"}),
                              "app/index.ts": "import * as e from '%s';\nexport const v: number = 1;\n" % n})
        cases["flowchart_external_" + n] = (
            core.component_diagram_from_dir(str(ext_root), include_externals=True),
            dict(nodes=[["«component»app"], [n]], clusters=[]))
    return cases


def namespace_cases(tmp_path):
    """Group keys that sanitise alike: name -> (diagram, expectations)."""
    root = tmp_path / "alike"
    write_tree(root, {
        "a-b/package.json": json.dumps({"name": "a-b"}),
        "a-b/index.ts": "export class X {}\n",
        "a.b/package.json": json.dumps({"name": "a.b"}),
        "a.b/index.ts": "import { X } from 'a-b';\nexport class Y extends X {}\n",
        "a-b/x/package.json": json.dumps({"name": "x1"}),
        "a-b/x/index.ts": "export class P {}\n",
        "a.b/x/package.json": json.dumps({"name": "x2"}),
        "a.b/x/index.ts": "export class Q {}\n",
    })
    modules = [("a/b.py", "class A:\n    pass\n"), ("a_b.py", "from a.b import A\n\nclass B(A):\n    pass\n")]
    keyword = [("constructor.py", "class A:\n    pass\n"), ("_constructor.py", "class B:\n    pass\n"),
               ("note.py", "class C:\n    pass\n"), ("_note.py", "class D:\n    pass\n")]
    return {
        "module_paths": (core.class_diagram_from_files(modules, grouping="module"),
                         dict(nodes=[["A"], ["B"]], clusters=["a_b", "a_b_1"])),
        # A namespace named like a module box: the box gives way.
        "module_paths_boxes": (
            core.class_diagram_from_files(modules + [("a_b_1.py", "def f():\n    pass\n")],
                                          grouping="module", show_modules=True),
            dict(nodes=[["A"], ["B"], ["«module»", "a_b_1", "+f()"]], clusters=["a_b", "a_b_1", "a_b_1_1"])),
        "reserved_forms": (core.class_diagram_from_files(keyword, grouping="module"),
                           dict(nodes=[["A"], ["B"], ["C"], ["D"]],
                                clusters=["_constructor", "_constructor_1", "_note", "_note_1"])),
        "components": (core.class_diagram_from_dir(str(root), grouping="component"),
                       dict(nodes=[["X"], ["Y"], ["P"], ["Q"]], clusters=["a_b", "a_b_1", "x1", "x2"])),
        "flowchart_groups": (
            core.component_diagram_from_dir(str(root)),
            dict(nodes=[["«component»a-b"], ["«component»a.b"], ["«component»x1"], ["«component»x2"]],
                 clusters=["a-b", "a.b"])),
    }


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    """Both tables rendered by one browser: (object names, namespaces), each
    name -> (diagram, expectations, report)."""
    tmp_path = tmp_path_factory.mktemp("browser_ids")
    tables = (object_name_cases(tmp_path / "object"), namespace_cases(tmp_path / "namespaces"))
    diagrams = {name: diagram for cases in tables for name, (diagram, _) in cases.items()}
    assert len(diagrams) == sum(len(cases) for cases in tables)
    reports = render_all(diagrams, tmp_path)
    for name, verdict in parse_all(diagrams, tmp_path).items():
        if verdict != "ok":
            reports[name] = {"error": "parser: " + verdict}
    return tuple({name: (diagram, expected, reports[name]) for name, (diagram, expected) in cases.items()}
                 for cases in tables)


def test_object_prototype_names_render(rendered):
    check_all(rendered[0])


def test_namespaces_that_sanitise_alike_stay_apart(rendered):
    check_all(rendered[1])
