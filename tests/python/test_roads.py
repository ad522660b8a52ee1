"""Whole roads from Python: a tree or a file set in, a diagram or a JSON
document out, and the errors a caller meets on the way."""
import json
import os
import pathlib

import pytest

import kestro_cli._core as core

SOURCE_DIR = pathlib.Path(os.environ.get("KESTRO_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SHOP = SOURCE_DIR / "examples" / "shop"
MISSING = "/nonexistent/kestro-test-root"


def tree_files(root):
    """The (path, contents) pairs that the walk selects from a plain tree."""
    root = pathlib.Path(root)
    pairs = [
        (p.relative_to(root).as_posix(), p.read_text())
        for p in root.rglob("*")
        if p.is_file() and p.suffix in (".py", ".ts", ".tsx") and "__pycache__" not in p.parts
    ]
    return sorted(pairs)


def write_tree(root, files):
    for path, text in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return root


# The embedded example -------------------------------------------------------


def test_example_diagram_end_to_end():
    diagram = core.class_diagram_from_dir(str(SHOP))
    lines = diagram.splitlines()
    assert lines[0] == "classDiagram"
    assert lines[-1].startswith("%% kestro: ")
    assert diagram.endswith("\n")
    for name in ("Order", "Customer", "Item", "Status", "ShopService", "PaymentGateway", "CardGateway"):
        assert any(line.strip().startswith("class ") and name in line for line in lines), name
    stripped = [line.strip() for line in lines]
    assert "shop_payments_CardGateway --|> shop_payments_PaymentGateway" in stripped
    assert "shop_service_ShopService --> shop_models_Order" in stripped
    # module boxes (shop.payments holds pay() and DEFAULT_CURRENCY) only when asked for
    assert "<<module>>" not in diagram
    assert "<<module>>" in core.class_diagram_from_dir(str(SHOP), show_modules=True)
    assert core.class_diagram_from_dir(str(SHOP)) == diagram


def test_example_walk_equals_the_file_set():
    files = tree_files(SHOP)
    for options in ({}, {"grouping": "module", "show_modules": True},
                    {"show_members": False, "include_externals": True, "direction": "LR", "title": "Shop"}):
        assert core.class_diagram_from_dir(str(SHOP), **options) == core.class_diagram_from_files(files, **options)


def test_example_grouped_by_module():
    diagram = core.class_diagram_from_dir(str(SHOP), grouping="module")
    assert "namespace shop.models" in diagram or "namespace shop_models" in diagram


def test_example_title_and_direction():
    diagram = core.class_diagram_from_dir(str(SHOP), title='My "shop"', direction="LR")
    assert diagram.startswith("---\ntitle: My 'shop'\n---\nclassDiagram\n    direction LR\n")


def test_graph_json_of_the_example_parses_back():
    document = json.loads(core.graph_json_from_dir(str(SHOP)))
    qualified = [c["qualified"] for c in document["classes"]]
    assert qualified == sorted(qualified)
    assert "shop.models.Order" in qualified
    assert "shop.payments" in qualified  # module boxes stay in the JSON
    assert document["stats"] == {"classes": len(qualified), "diff": False,
                                 "relations": len(document["relations"])}
    assert any(r["from"] == "shop.payments.CardGateway" and r["kind"] == "inherits"
               and r["to"] == "shop.payments.PaymentGateway" for r in document["relations"])


def test_langs_and_globs_select_files(tmp_path):
    write_tree(tmp_path, {"a/x.py": "class X: pass\n", "b/y.ts": "export class Y {}\n",
                          "tests/t.py": "class T: pass\n"})
    only = lambda **kw: [c["name"] for c in json.loads(core.graph_json_from_dir(str(tmp_path), **kw))["classes"]]
    assert only() == ["X", "Y", "T"]
    assert only(langs=["TS"]) == ["Y"]
    assert sorted(only(include=["*.py"])) == ["T", "X"]
    assert only(include=["*.py"], exclude=["tests/*"]) == ["X"]


# Errors on the way ----------------------------------------------------------

ERROR_ROADS = [
    ("missing root", lambda: core.class_diagram_from_dir(MISSING),
     f"{MISSING}: IO error for operation on {MISSING}: No such file or directory (os error 2)"),
    ("bad language", lambda: core.class_diagram_from_dir(str(SHOP), langs=["py", "Rust"]),
     "unsupported language: rust"),
    ("language before missing root", lambda: core.graph_json_from_dir(MISSING, langs=["js"]),
     "unsupported language: js"),
    ("bad include glob", lambda: core.class_diagram_from_dir(str(SHOP), include=["*.py", "["]),
     "invalid glob `[`: error parsing glob '[': unclosed character class; missing ']'"),
    ("bad exclude glob", lambda: core.graph_json_from_dir(str(SHOP), exclude=["{a,b"]),
     "invalid glob `{a,b`: error parsing glob '{a,b': unclosed alternate group; missing '}' "
     "(maybe escape '{' with '[{]'?)"),
    ("glob before missing root", lambda: core.graph_json_from_dir(MISSING, include=["a["]),
     "invalid glob `a[`: error parsing glob 'a[': unclosed character class; missing ']'"),
    ("bad grouping wins over everything",
     lambda: core.class_diagram_from_dir(MISSING, grouping="modules", langs=["js"], include=["["]),
     "unknown grouping `modules`; expected none, module or component"),
]


@pytest.mark.parametrize("case", ERROR_ROADS, ids=[c[0] for c in ERROR_ROADS])
def test_error_roads(case):
    _, call, text = case
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) is None


def test_root_that_is_a_file_gives_an_empty_diagram(tmp_path):
    target = tmp_path / "a.py"
    target.write_text("class A: pass\n")
    assert core.class_diagram_from_dir(str(target)) == core.class_diagram_from_files([])


# Two revisions -------------------------------------------------------------

BASE = [
    ("shop/models.py", "class Order:\n    total: float\n\n    def pay(self) -> bool:\n        ...\n\n"
                       "class Legacy:\n    pass\n"),
    ("shop/util.py", "class Helper:\n    pass\n"),
]
HEAD = [
    ("shop/models.py", "class Order:\n    total: float\n    note: str\n\n    def pay(self, force: bool) -> bool:\n        ...\n\n"
                       "class Coupon:\n    code: str\n"),
    ("shop/util.py", "class Helper:\n    pass\n"),
]


def test_class_diagram_diff_marks_changes():
    lines = core.class_diagram_diff(BASE, HEAD).splitlines()
    for line in [
        'class shop_models_Coupon["shop.models.Coupon ✚"] {',
        "+code : str ✚",
        'class shop_models_Legacy["shop.models.Legacy ✖"]',
        'class shop_models_Order["shop.models.Order ✱"] {',
        "+total : float",
        "+note : str ✚",
        "+pay(force: bool) bool ✱",
        'class shop_util_Helper["shop.util.Helper"]',
        'cssClass "shop_models_Coupon" kestroAdded',
        'cssClass "shop_models_Legacy" kestroRemoved',
        'cssClass "shop_models_Order" kestroModified',
    ]:
        assert line in [l.strip() for l in lines], line
    assert sum(l.startswith("    classDef kestro") for l in lines) == 3


def test_class_diagram_diff_of_equal_sets_is_plain():
    diagram = core.class_diagram_diff(HEAD, HEAD)
    assert diagram == core.class_diagram_from_files(HEAD)
    assert "kestroAdded" not in diagram


def test_graph_json_diff():
    same = json.loads(core.graph_json_diff(HEAD, HEAD))
    assert same["stats"]["diff"] is False
    assert {c["change"] for c in same["classes"]} == {"unchanged"}
    changed = json.loads(core.graph_json_diff(BASE, HEAD))
    assert changed["stats"]["diff"] is True
    status = {c["name"]: c["change"] for c in changed["classes"]}
    assert status == {"Coupon": "added", "Helper": "unchanged", "Legacy": "removed", "Order": "modified"}
    added = json.loads(core.graph_json_diff([], HEAD))
    assert {c["change"] for c in added["classes"]} == {"added"}


def test_graph_json_diff_keeps_caller_order_and_paths():
    # The caller's paths are used as given: a path decides the module.
    document = json.loads(core.graph_json_diff([], [("x/y/z.py", "class Z: pass\n")]))
    assert [c["qualified"] for c in document["classes"]] == ["x.y.z.Z"]


# Real Mermaid --------------------------------------------------------------


def test_diagrams_parse_with_mermaid(tmp_path):
    import shutil
    import subprocess

    node = shutil.which("node")
    assert node, "node is needed to check diagrams with the real Mermaid parser"
    diagrams = {
        "plain": core.class_diagram_from_dir(str(SHOP)),
        "module": core.class_diagram_from_dir(str(SHOP), grouping="module", show_modules=True,
                                              include_externals=True, title="Shop", direction="LR"),
        "diff": core.class_diagram_diff(BASE, HEAD),
        "diff_module": core.class_diagram_diff(BASE, HEAD, grouping="module", show_members=False),
    }
    files = []
    for name, text in diagrams.items():
        path = tmp_path / (name + ".mmd")
        path.write_text(text)
        files.append(str(path))
    done = subprocess.run([node, str(SOURCE_DIR / "tests" / "mermaid" / "validate.mjs"), *files],
                          capture_output=True, text=True, cwd=SOURCE_DIR)
    verdicts = done.stdout.splitlines()
    assert verdicts == ["ok " + f for f in files], done.stdout + done.stderr


# Declarations of real code --------------------------------------------------

STORE_TS = (
    'class Store<T> {\n  has(v: T) { const c = n ? <Change<T>>{ kind: "set" } : null; return c; }\n'
    "  size() { return 1; }\n}\nexport class After { x: number = 1 }\n"
)


@pytest.mark.parametrize(
    "files, classes",
    [
        ([("store.ts", STORE_TS)], ["store.After", "store.Store"]),
        ([("app/models.ts", "namespace App.Models { export class User { name: string } }\n")],
         ["app.models.User"]),
    ],
    ids=["type assertion in a .ts file", "namespace that is not exported"],
)
def test_declarations_that_real_code_writes(files, classes):
    doc = json.loads(core.graph_json_diff([], files))
    assert [c["qualified"] for c in doc["classes"]] == classes


def test_declared_relation_prefers_the_class_over_the_module_box():
    files = [("lib/Channel.ts", "export interface Channel<A> { a: A }\n"
              "export interface Effect<A> extends Channel<A> {}\nexport function f(): void {}\n")]
    doc = json.loads(core.graph_json_diff([], files))
    assert [c["qualified"] for c in doc["classes"]] == ["lib.Channel", "lib.Channel.Channel",
                                                         "lib.Channel.Effect"]
    assert doc["relations"] == [
        {"external": False, "from": "lib.Channel.Effect", "kind": "inherits", "to": "lib.Channel.Channel"}]
