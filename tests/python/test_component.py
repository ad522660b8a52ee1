"""Component views from Python, on a small monorepo: a package.json
workspace with two packages, a pyproject.toml service and loose top-level
files."""

import json
import os
from pathlib import Path

import kestro_cli._core as core

ROOT = Path(os.environ.get("KESTRO_SOURCE_DIR", Path(__file__).parents[2])) / "tests/data/component/monorepo"
MANIFESTS = {"package.json", "pyproject.toml", "Cargo.toml", "go.mod"}

CLASSDEFS = [
    "    classDef kestroAdded fill:#dafbe1,stroke:#1a7f37,stroke-width:2px,color:#1a7f37",
    "    classDef kestroRemoved fill:#ffebe9,stroke:#cf222e,stroke-width:2px,color:#cf222e,stroke-dasharray:6 4",
    "    classDef kestroModified fill:#fff1c2,stroke:#bf8700,stroke-width:2px,color:#bf8700",
]


def text(*lines):
    return "".join(line + "\n" for line in lines)


def revision():
    """(files, manifests) of the fixture as (path, contents) pairs, by path."""
    files, manifests = [], []
    for path in sorted(p for p in ROOT.rglob("*") if p.is_file()):
        pair = (path.relative_to(ROOT).as_posix(), path.read_text())
        (manifests if path.name in MANIFESTS else files).append(pair)
    files.sort()
    manifests.sort()
    return files, manifests


def head_revision():
    """scripts/ dropped, packages/ui no longer uses react, packages/core gains
    a database module."""
    files, manifests = revision()
    files = [(p, c) for p, c in files if not p.startswith("scripts/")]
    files = [(p, c.replace('import React from "react";\n', "")) for p, c in files]
    files.append(("packages/core/src/db.ts", 'import { Pool } from "pg";\n\nexport class Db {\n  pool: Pool;\n}\n'))
    files.sort()
    return files, manifests


def test_diagram_from_dir():
    assert core.component_diagram_from_dir(str(ROOT)) == text(
        "flowchart LR",
        '    c_root["«component»<br/><b>(root)</b>"]',
        '    c_scripts["«component»<br/><b>scripts</b>"]',
        '    subgraph sg_packages["packages"]',
        '        c_packages_core["«component»<br/><b>@acme/core</b>"]',
        '        c_packages_ui["«component»<br/><b>@acme/ui</b>"]',
        "    end",
        '    subgraph sg_services["services"]',
        '        c_services_api["«component»<br/><b>api</b>"]',
        "    end",
        "    c_root -.-> c_services_api",
        "    c_packages_ui -.-> c_packages_core",
        "    c_scripts -.-> c_services_api",
        "%% kestro: 5 components, 3 dependencies",
    )


def test_diagram_options():
    out = core.component_diagram_from_dir(
        str(ROOT),
        group=False,
        weights=True,
        include_externals=True,
        direction="TB",
        title='Acme "mono"',
    )
    lines = out.splitlines()
    assert lines[:4] == ["---", "title: Acme 'mono'", "---", "flowchart TB"]
    assert "subgraph" not in out
    assert '    c_packages_ui -.-> ext_react' in lines
    assert '    ext_requests(["requests"]):::kestroExternal' in lines
    assert lines[-1] == "%% kestro: 5 components, 6 dependencies"


def test_json_from_dir():
    doc = core.component_json_from_dir(str(ROOT), classes=False)
    data = json.loads(doc)
    assert data["stats"] == {"classRelations": 0, "classes": 0, "components": 5, "diff": False, "edges": 6}
    assert [c["path"] for c in data["components"]] == ["", "packages/core", "packages/ui", "scripts", "services/api"]
    assert data["components"][0] == {
        "boundary": False,
        "change": "unchanged",
        "classes": 0,
        "files": 1,
        "group": "",
        "langs": ["python"],
        "name": "(root)",
        "path": "",
    }
    assert [(e["from"], e["to"], e["external"]) for e in data["edges"]] == [
        ("", "services/api", False),
        ("packages/ui", "packages/core", False),
        ("packages/ui", "react", True),
        ("scripts", "services/api", False),
        ("scripts", "json", True),
        ("services/api", "requests", True),
    ]
    # Compact, sorted keys, no trailing newline.
    assert doc == json.dumps(data, separators=(",", ":"), sort_keys=True, ensure_ascii=False)

    with_classes = json.loads(core.component_json_from_dir(str(ROOT)))
    assert [(c["component"], c["qualified"]) for c in with_classes["classes"]] == [
        ("packages/core", "packages.core.src.store.Store"),
        ("packages/ui", "packages.ui.src.button.Button"),
        ("services/api", "services.api.src.api.app.App"),
        ("services/api", "services.api.src.api.models.User"),
    ]
    assert with_classes["stats"]["classRelations"] == 2


def test_diagram_diff_scoped():
    base_files, base_manifests = revision()
    head_files, head_manifests = head_revision()
    out = core.component_diagram_diff(base_files, base_manifests, head_files, head_manifests, scope="packages")
    assert out == text(
        "flowchart LR",
        '    subgraph sg_packages["packages"]',
        '        c_packages_core["«component»<br/><b>@acme/core ✱</b>"]',
        '        c_packages_ui["«component»<br/><b>@acme/ui ✱</b>"]',
        "    end",
        "    c_packages_ui -.-> c_packages_core",
        "    class c_packages_core,c_packages_ui kestroModified",
        *CLASSDEFS,
        "%% kestro: 2 components, 1 dependencies",
    )


def test_diagram_diff_whole():
    base_files, base_manifests = revision()
    head_files, head_manifests = head_revision()
    out = core.component_diagram_diff(
        base_files,
        base_manifests,
        head_files,
        head_manifests,
        group=False,
        include_externals=True,
    )
    lines = out.splitlines()
    assert '    c_scripts["«component»<br/><b>scripts ✖</b>"]' in lines
    assert '    c_root["«component»<br/><b>(root)</b>"]' in lines
    assert '    c_packages_core -. "✚" .-> ext_pg' in lines
    assert '    c_scripts -. "✖" .-> c_services_api' in lines
    assert "    class c_scripts kestroRemoved" in lines
    assert lines[-1] == "%% kestro: 5 components, 7 dependencies"


def test_json_diff():
    base_files, base_manifests = revision()
    head_files, head_manifests = head_revision()
    whole = core.component_json_diff(base_files, base_manifests, head_files, head_manifests)
    assert whole == core.component_json_diff(base_files, base_manifests, head_files, head_manifests, scope="")
    data = json.loads(whole)
    assert data["stats"]["diff"] is True
    assert {c["path"]: c["change"] for c in data["components"]} == {
        "": "unchanged",
        "packages/core": "modified",
        "packages/ui": "modified",
        "scripts": "removed",
        "services/api": "unchanged",
    }
    assert {(e["from"], e["to"]): e["change"] for e in data["edges"]} == {
        ("", "services/api"): "unchanged",
        ("packages/core", "pg"): "added",
        ("packages/ui", "packages/core"): "unchanged",
        ("packages/ui", "react"): "removed",
        ("scripts", "services/api"): "removed",
        ("scripts", "json"): "removed",
        ("services/api", "requests"): "unchanged",
    }
    classes = {c["qualified"]: c["change"] for c in data["classes"]}
    assert classes["packages.core.src.db.Db"] == "added"
    assert classes["services.api.src.api.models.User"] == "unchanged"

    scoped = json.loads(
        core.component_json_diff(base_files, base_manifests, head_files, head_manifests, classes=False, scope="scripts")
    )
    assert [(c["path"], c["boundary"], c["change"]) for c in scoped["components"]] == [
        ("scripts", False, "removed"),
        ("services/api", True, "unchanged"),
    ]
    assert [(e["from"], e["to"]) for e in scoped["edges"]] == [("scripts", "services/api"), ("scripts", "json")]
