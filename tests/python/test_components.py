"""The component roads beyond their renderings: class diagrams grouped by
component, manifests found whatever the globs, the order of errors, and the
flowcharts checked by the real Mermaid parser."""
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import kestro_cli._core as core

SOURCE_DIR = Path(os.environ.get("KESTRO_SOURCE_DIR", Path(__file__).parents[2]))
ROOT = SOURCE_DIR / "tests/data/component/monorepo"
MISSING = "/nonexistent/kestro-test-root"
MANIFESTS = {"package.json", "pyproject.toml", "Cargo.toml", "go.mod"}


def revision(drop=()):
    files, manifests = [], []
    for path in sorted(p for p in ROOT.rglob("*") if p.is_file()):
        relative = path.relative_to(ROOT).as_posix()
        if relative.startswith(tuple(drop)):
            continue
        (manifests if path.name in MANIFESTS else files).append((relative, path.read_text()))
    return files, manifests


def namespaces(diagram):
    return [line.strip() for line in diagram.splitlines() if line.strip().startswith("namespace ")]


def test_class_diagram_grouped_by_component():
    diagram = core.class_diagram_from_dir(str(ROOT), grouping="component")
    components = json.loads(core.component_json_from_dir(str(ROOT)))
    labels = {c["path"]: c["name"] for c in components["components"]}
    owners = sorted({labels[c["component"]] for c in components["classes"]})
    assert len(namespaces(diagram)) == len(owners) == 3
    for owner in owners:
        assert any(owner in line or owner.replace("@", "_").replace("/", "_") in line
                   for line in namespaces(diagram)), owner
    # Without the tree there are no components, so no namespaces.
    files, _ = revision()
    assert namespaces(core.class_diagram_from_files(files, grouping="component")) == []
    assert namespaces(core.class_diagram_from_files(files, grouping="module")) != []


def test_manifests_are_found_whatever_the_globs():
    # Only the service's files are selected; its pyproject.toml still names it.
    document = json.loads(core.component_json_from_dir(str(ROOT), include=["services/**"], langs=["py"]))
    assert [(c["path"], c["name"]) for c in document["components"]] == [("services/api", "api")]


ERRORS = [
    ("language before walk", lambda: core.component_json_from_dir(MISSING, langs=["go"]),
     "unsupported language: go"),
    ("glob before walk", lambda: core.component_diagram_from_dir(MISSING, exclude=["["]),
     "invalid glob `[`: error parsing glob '[': unclosed character class; missing ']'"),
    ("missing root", lambda: core.component_json_from_dir(MISSING),
     f"{MISSING}: IO error for operation on {MISSING}: No such file or directory (os error 2)"),
    ("grouping wins", lambda: core.class_diagram_from_dir(MISSING, grouping="components"),
     "unknown grouping `components`; expected none, module or component"),
    ("component grouping, missing root", lambda: core.class_diagram_from_dir(MISSING, grouping="component"),
     f"{MISSING}: IO error for operation on {MISSING}: No such file or directory (os error 2)"),
]


@pytest.mark.parametrize("case", ERRORS, ids=[c[0] for c in ERRORS])
def test_errors(case):
    _, call, text = case
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) is None


def test_empty_revisions():
    document = json.loads(core.component_json_diff([], [], [], []))
    assert document["components"] == [] and document["stats"]["diff"] is False
    files, manifests = revision()
    added = json.loads(core.component_json_diff([], [], files, manifests))
    assert {c["change"] for c in added["components"]} == {"added"}


def test_flowcharts_parse_with_mermaid(tmp_path):
    node = shutil.which("node")
    assert node, "node is needed to check diagrams with the real Mermaid parser"
    base = revision()
    head = revision(drop=("scripts/",))
    diagrams = {
        "plain": core.component_diagram_from_dir(str(ROOT), group=False),
        "grouped": core.component_diagram_from_dir(str(ROOT), weights=True, include_externals=True,
                                                   title="Mono", direction="TB"),
        "classes": core.class_diagram_from_dir(str(ROOT), grouping="component", include_externals=True),
        "diff": core.component_diagram_diff(*base, *head, include_externals=True, weights=True),
        "scoped": core.component_diagram_diff(*base, *head, scope="packages"),
    }
    files = []
    for name, text in diagrams.items():
        path = tmp_path / (name + ".mmd")
        path.write_text(text)
        files.append(str(path))
    done = subprocess.run([node, str(SOURCE_DIR / "tests" / "mermaid" / "validate.mjs"), *files],
                          capture_output=True, text=True, cwd=SOURCE_DIR)
    assert done.stdout.splitlines() == ["ok " + f for f in files], done.stdout + done.stderr
