"""The curated road: a gen:c4-code manifest over the sources under a root."""
import json
import os
from pathlib import Path

import pytest

import kestro_cli._core as core

SOURCE_DIR = Path(os.environ.get("KESTRO_SOURCE_DIR", Path(__file__).parents[2]))
SHOP = str(SOURCE_DIR / "examples" / "shop")
MISSING = "/nonexistent/kestro-test-root"

MANIFEST = {
    "direction": "LR",
    "classes": [
        {"id": "Order", "kind": "class", "file": "shop/models.py", "symbol": "Order",
         "functions": ["total"], "note": "aggregate root"},
        {"id": "pay", "kind": "module", "file": "shop/payments.py", "functions": ["pay"],
         "consts": ["DEFAULT_CURRENCY"]},
        {"id": "Gateway", "kind": "abstract", "file": "shop/payments.py", "symbol": "PaymentGateway"},
    ],
    "relations": [["pay", "Gateway", "..>", "charges"], ["Order", "pay"]],
}


def test_curated_diagram_of_the_example():
    assert core.curated_diagram_from_dir(SHOP, json.dumps(MANIFEST)) == "".join(
        line + "\n"
        for line in [
            "classDiagram",
            "  direction LR",
            "",
            "  class Order {",
            "    <<class>>",
            "    +total() float",
            "    aggregate root",
            "  }",
            "",
            "  class pay {",
            "    <<module payments.py>>",
            "    +DEFAULT_CURRENCY",
            "    +pay(order, gateway) bool",
            "  }",
            "",
            "  class Gateway {",
            "    <<abstract>>",
            "    +charge(order, amount)* bool",
            "  }",
            "",
            "  pay ..> Gateway : charges",
            "  Order --> pay",
        ]
    )


def test_globs_limit_what_the_manifest_can_name():
    with pytest.raises(ValueError) as info:
        core.curated_diagram_from_dir(SHOP, json.dumps(MANIFEST), exclude=["shop/models.py"])
    assert str(info.value) == (
        "entry `Order` resolves to `shop.models.Order`, which is not in the parsed graph \u2014 "
        "was it renamed, or is `shop/models.py` outside the scanned tree?"
    )


ERRORS = [
    ("manifest not JSON", lambda: core.curated_diagram_from_dir(SHOP, "{"),
     "the gen:c4-code manifest is not valid JSON: EOF while parsing an object at line 1 column 1"),
    ("sources before manifest: walk", lambda: core.curated_diagram_from_dir(MISSING, "{"),
     f"{MISSING}: IO error for operation on {MISSING}: No such file or directory (os error 2)"),
    ("sources before manifest: language", lambda: core.curated_diagram_from_dir(MISSING, "{", langs=["c"]),
     "unsupported language: c"),
    ("member not there", lambda: core.curated_diagram_from_dir(
        SHOP, '{"classes":[{"id":"O","kind":"class","file":"shop/models.py","symbol":"Order","functions":["pay"]}]}'),
     "entry `O`: `pay` is not a public member of shop.models.Order"),
    ("relation without an end", lambda: core.curated_diagram_from_dir(SHOP, '{"classes":[],"relations":[["a"]]}'),
     "a relation needs at least [from, to]"),
]


@pytest.mark.parametrize("case", ERRORS, ids=[c[0] for c in ERRORS])
def test_errors(case):
    _, call, text = case
    with pytest.raises(ValueError) as info:
        call()
    assert type(info.value) is ValueError
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) is None
