"""The class-graph JSON documents as text: Python's own compact, key-sorted,
non-ASCII-preserving form of the same value is byte for byte the same text,
which checks spacing, key order and string escaping together."""
import json
import os
import pathlib

import kestro_cli._core as core

SOURCE_DIR = pathlib.Path(os.environ.get("KESTRO_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
SHOP = SOURCE_DIR / "examples" / "shop"

# Type texts holding control characters, DEL, a backslash, non-ASCII names.
ODD = (
    'class Größe:\n'
    '    a: "A\x01B"\n'
    '    b: "C\x1bD\x7fE"\n'
    '    c: "back\\\\slash"\n'
    '    def run(self, n: "Ω") -> "x→y":\n'
    '        pass\n'
    '\n'
    'class Ünïcödé(Größe, Mixin):\n'
    '    pass\n'
)
ODD_TS = (
    'export interface Maß { wert: "a\x02b"; }\n'
    'export class Café implements Maß { wert: "a\x02b" = "a\x02b"; private größe?: number; }\n'
)


def canonical(text):
    return json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def test_documents_are_canonical_compact_json():
    documents = [
        core.graph_json_from_dir(str(SHOP)),
        core.graph_json_diff([], []),
        core.graph_json_diff([("pkg/odd.py", ODD)], [("pkg/odd.py", ODD), ("web/odd.ts", ODD_TS)]),
        core.graph_json_diff([("pkg/odd.py", ODD.replace("A\x01B", "int"))], [("pkg/odd.py", ODD)]),
    ]
    for text in documents:
        assert text == canonical(text)
        assert not text.endswith("\n")


def test_escapes_in_member_texts():
    text = core.graph_json_diff([], [("pkg/odd.py", ODD)])
    assert '"detail":"A\\u0001B"' in text
    assert '"detail":"C\\u001bD\x7fE"' in text  # DEL is written as is
    assert '"detail":"back\\\\\\\\slash"' in text
    assert '"name":"Größe","qualified":"pkg.odd.Größe"' in text
    assert '"returns":"x→y"' in text
    document = json.loads(text)
    by_name = {c["name"]: c for c in document["classes"]}
    assert [m["detail"] for m in by_name["Größe"]["members"]][:2] == ["A\x01B", "C\x1bD\x7fE"]
    assert document["relations"] == [
        {"external": False, "from": "pkg.odd.Ünïcödé", "kind": "inherits", "to": "pkg.odd.Größe"},
        {"external": True, "from": "pkg.odd.Ünïcödé", "kind": "inherits", "to": "Mixin"},
    ]
    assert document["stats"] == {"classes": 2, "diff": True, "relations": 2}


def test_member_change_of_a_modified_class():
    base = [("m.py", "class A:\n    x: int\n    def old(self):\n        pass\n")]
    head = [("m.py", "class A:\n    x: str\n    def new(self):\n        pass\n")]
    (cls,) = json.loads(core.graph_json_diff(base, head))["classes"]
    assert cls["change"] == "modified"
    assert [(m["name"], m["change"]) for m in cls["members"]] == [
        ("x", "modified"), ("new", "added"), ("old", "removed")]
    assert cls["members"][0]["detail"] == "str"
