"""Component views from Python: a small monorepo (a package.json workspace, a
pyproject.toml service, loose top-level files) drawn, exported, diffed and
scoped, and class diagrams grouped by component."""
import json
import pathlib
import shutil
import subprocess

import pytest

import kestro_cli._core as core

SOURCE_DIR = pathlib.Path(__file__).parents[2]

MONOREPO = {
    "package.json": '{"name": "mono", "private": true, "workspaces": ["packages/*"]}\n',
    "packages/ui/package.json": '{"name": "@mono/ui", "version": "1.0.0"}\n',
    "packages/ui/src/button.ts": "export class Button {\n  label: string;\n}\n",
    "packages/web/package.json": '{"name": "@mono/web"}\n',
    "packages/web/src/app.ts": (
        'import { Button } from "@mono/ui";\nimport React from "react";\n\n'
        "export class App {\n  button: Button;\n}\n"
    ),
    "packages/web/src/page.tsx": 'import { App } from "./app";\n\nexport class Page extends App {}\n',
    "services/api/pyproject.toml": '[project]\nname = "api"\nversion = "0.1.0"\n',
    "services/api/api/__init__.py": "",
    "services/api/api/models.py": "class User:\n    name: str\n",
    "services/api/api/server.py": (
        "import requests\nfrom api.models import User\n\n\nclass Server:\n    users: list[User]\n"
    ),
    "manage.py": "import os\n\n\nclass Command:\n    pass\n",
    "scripts/deploy.py": "from api.models import User\n\n\nclass Deploy:\n    pass\n",
}


def write_tree(root, files):
    for path, text in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return root


def split(files):
    """A revision as the diff functions take it: sources and manifests."""
    manifests = {"package.json", "pyproject.toml", "Cargo.toml", "go.mod"}
    sources = sorted((p, t) for p, t in files.items() if p.rsplit("/", 1)[-1] not in manifests)
    found = sorted((p, t) for p, t in files.items() if p.rsplit("/", 1)[-1] in manifests)
    return sources, found


@pytest.fixture
def monorepo(tmp_path):
    return write_tree(tmp_path / "mono", MONOREPO)


def test_component_json_of_the_monorepo(monorepo):
    document = json.loads(core.component_json_from_dir(str(monorepo)))
    components = {c["path"]: (c["name"], c["files"], c["langs"]) for c in document["components"]}
    assert components == {
        "": ("(root)", 1, ["python"]),
        "packages/ui": ("@mono/ui", 1, ["typescript"]),
        "packages/web": ("@mono/web", 2, ["typescript"]),
        "scripts": ("scripts", 1, ["python"]),
        "services/api": ("api", 3, ["python"]),
    }
    internal = {(e["from"], e["to"]) for e in document["edges"] if not e["external"]}
    assert ("packages/web", "packages/ui") in internal
    assert ("scripts", "services/api") in internal
    assert document["stats"]["diff"] is False
    placed = {c["qualified"]: c["component"] for c in document["classes"]}
    assert placed["packages.web.src.app.App"] == "packages/web"
    assert placed["services.api.api.models.User"] == "services/api"
    bare = json.loads(core.component_json_from_dir(str(monorepo), classes=False))
    assert bare["classes"] == [] and bare["classRelations"] == []
    assert bare["components"] == document["components"]


def test_component_diagram_of_the_monorepo(monorepo):
    diagram = core.component_diagram_from_dir(str(monorepo))
    assert diagram.startswith("flowchart LR\n")
    assert diagram.splitlines()[-1].startswith("%% kestro: ")
    for name in ("@mono/ui", "@mono/web", "api", "scripts", "(root)"):
        assert name in diagram
    assert "react" not in diagram
    with_externals = core.component_diagram_from_dir(str(monorepo), include_externals=True,
                                                     weights=True, direction="TB", title="Mono")
    assert with_externals.startswith("---\ntitle: Mono\n---\nflowchart TB\n")
    assert "react" in with_externals and "requests" in with_externals


def test_manifests_ignore_globs_and_languages(monorepo):
    # Only Python files are selected, yet the package.json manifests are still
    # read: they are found under the whole root.
    document = json.loads(core.component_json_from_dir(str(monorepo), langs=["py"], exclude=["packages/**"]))
    assert [c["path"] for c in document["components"]] == ["", "scripts", "services/api"]


def test_class_diagram_grouped_by_component(monorepo):
    diagram = core.class_diagram_from_dir(str(monorepo), grouping="component")
    namespaces = [line.strip() for line in diagram.splitlines() if line.strip().startswith("namespace ")]
    assert len(namespaces) == 5
    # The same file set without the tree has no component labels.
    sources, _ = split(MONOREPO)
    plain = core.class_diagram_from_files(sources, grouping="component")
    assert not any(line.strip().startswith("namespace ") for line in plain.splitlines())


def test_component_diff_and_scope():
    head_files = dict(MONOREPO)
    head_files["services/api/api/billing.py"] = "from api.models import User\n\n\nclass Invoice:\n    user: User\n"
    del head_files["scripts/deploy.py"]
    base_sources, base_manifests = split(MONOREPO)
    head_sources, head_manifests = split(head_files)

    document = json.loads(core.component_json_diff(base_sources, base_manifests, head_sources, head_manifests))
    change = {c["path"]: c["change"] for c in document["components"]}
    assert change["scripts"] == "removed"
    assert change["services/api"] == "modified"
    assert change["packages/ui"] == "unchanged"
    assert document["stats"]["diff"] is True

    unscoped = core.component_json_diff(base_sources, base_manifests, head_sources, head_manifests)
    assert unscoped == core.component_json_diff(base_sources, base_manifests, head_sources,
                                                head_manifests, scope="")
    assert unscoped == core.component_json_diff(base_sources, base_manifests, head_sources,
                                                head_manifests, scope=None)

    scoped = json.loads(core.component_json_diff(base_sources, base_manifests, head_sources,
                                                 head_manifests, scope="packages/web"))
    paths = {c["path"]: c["boundary"] for c in scoped["components"]}
    assert paths["packages/web"] is False
    assert paths["packages/ui"] is True  # a direct neighbour, drawn as boundary
    assert "services/api" not in paths

    diagram = core.component_diagram_diff(base_sources, base_manifests, head_sources, head_manifests)
    assert "✖" in diagram and "kestroRemoved" in diagram
    same = json.loads(core.component_json_diff(base_sources, base_manifests, base_sources, base_manifests))
    assert same["stats"]["diff"] is False


def test_component_diagrams_parse_with_mermaid(monorepo, tmp_path):
    node = shutil.which("node")
    assert node, "node is needed to check diagrams with the real Mermaid parser"
    base_sources, base_manifests = split(MONOREPO)
    head = dict(MONOREPO, **{"tools/gen.py": "import api\n\n\nclass Gen:\n    pass\n"})
    head_sources, head_manifests = split(head)
    diagrams = {
        "plain": core.component_diagram_from_dir(str(monorepo), group=False),
        "grouped": core.component_diagram_from_dir(str(monorepo), weights=True, include_externals=True),
        "classes": core.class_diagram_from_dir(str(monorepo), grouping="component", include_externals=True),
        "diff": core.component_diagram_diff(base_sources, base_manifests, head_sources, head_manifests),
        "scoped": core.component_diagram_diff(base_sources, base_manifests, head_sources, head_manifests,
                                              scope="services", include_externals=True),
    }
    files = []
    for name, text in diagrams.items():
        path = tmp_path / (name + ".mmd")
        path.write_text(text)
        files.append(str(path))
    done = subprocess.run([node, str(SOURCE_DIR / "tests" / "mermaid" / "validate.mjs"), *files],
                          capture_output=True, text=True, cwd=SOURCE_DIR)
    assert done.stdout.splitlines() == ["ok " + f for f in files], done.stdout + done.stderr
