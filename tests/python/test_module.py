"""The module as imported: its attributes, names, signatures and docs."""
import inspect

import pytest

import kestro_cli._core as core

NAMES = [
    "class_diagram_from_dir",
    "class_diagram_from_files",
    "class_diagram_diff",
    "component_diagram_from_dir",
    "component_json_from_dir",
    "component_diagram_diff",
    "component_json_diff",
    "curated_diagram_from_dir",
    "diff_palette_css",
    "graph_json_from_dir",
    "graph_json_diff",
]

SIGNATURES = {
    "class_diagram_from_dir": '(root, *, include=..., exclude=..., langs=..., show_members=True, show_modules=False, grouping="none", include_externals=False, direction=None, title=None)',
    "class_diagram_from_files": '(files, *, show_members=True, show_modules=False, grouping="none", include_externals=False, direction=None, title=None)',
    "class_diagram_diff": '(base_files, head_files, *, show_members=True, show_modules=False, grouping="none", include_externals=False, direction=None, title=None)',
    "component_diagram_from_dir": "(root, *, include=..., exclude=..., langs=..., group=True, weights=False, include_externals=False, direction=None, title=None)",
    "component_json_from_dir": "(root, *, include=..., exclude=..., langs=..., classes=True)",
    "component_diagram_diff": "(base_files, base_manifests, head_files, head_manifests, *, group=True, weights=False, include_externals=False, direction=None, title=None, scope=None)",
    "component_json_diff": "(base_files, base_manifests, head_files, head_manifests, *, classes=True, scope=None)",
    "curated_diagram_from_dir": "(root, manifest, *, include=..., exclude=..., langs=...)",
    "diff_palette_css": "()",
    "graph_json_from_dir": "(root, *, include=..., exclude=..., langs=...)",
    "graph_json_diff": "(base_files, head_files)",
}

SUMMARIES = {
    "class_diagram_from_dir": "Render a Mermaid class diagram for all supported sources under `root`.",
    "class_diagram_from_files": "Render a Mermaid class diagram from `(relative_path, contents)` pairs.",
    "class_diagram_diff": "Render a change-highlighted diagram from base/head revisions of a file set.",
    "component_diagram_from_dir": "Render a Mermaid component diagram (modules + dependency edges) for `root`.",
    "component_json_from_dir": "Export the component graph under `root` as JSON (for external renderers).",
    "component_diagram_diff": "Render a change-highlighted component diagram from two full revisions.\nBoth sides take the complete source file set plus the manifest files.",
    "component_json_diff": "Export a change-annotated component graph from two full revisions as JSON.",
    "curated_diagram_from_dir": "Render a curated diagram from a `gen:c4-code` manifest and the sources under `root`.",
    "diff_palette_css": "The diff palette as CSS custom properties, for inlining into an HTML page.\nKeeps the HTML views on the same colors as the Mermaid renderer.",
    "graph_json_from_dir": "Export the class graph under `root` as JSON (for external renderers).",
    "graph_json_diff": "Export a change-annotated class graph from base/head revisions as JSON.",
}


def test_all_lists_the_functions_in_order_then_version():
    assert core.__all__ == NAMES + ["__version__"]
    assert type(core.__all__) is list


def test_version_and_module_doc():
    assert core.__version__ == "0.4.0"
    assert core.__doc__ == ""


def test_nothing_else_is_created_on_import():
    public = {n for n in dir(core) if not n.startswith("__")}
    assert public == set(NAMES)


@pytest.mark.parametrize("name", NAMES)
def test_function_object(name):
    fn = getattr(core, name)
    assert fn.__name__ == name
    assert fn.__self__ is core
    assert fn.__module__ == core.__name__
    assert fn.__text_signature__ == SIGNATURES[name]
    assert fn.__doc__ == SUMMARIES[name]


def test_signature_is_readable_by_inspect():
    sig = inspect.signature(core.class_diagram_diff)
    kinds = [(p.name, p.kind, p.default) for p in sig.parameters.values()]
    assert kinds[:3] == [
        ("base_files", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("head_files", inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.empty),
        ("show_members", inspect.Parameter.KEYWORD_ONLY, True),
    ]
    assert sig.parameters["grouping"].default == "none"


def test_diff_palette_css_is_stable_and_takes_nothing():
    first = core.diff_palette_css()
    assert first == core.diff_palette_css()
    assert first == (
        "  --added-fill: #dafbe1;\n  --added-stroke: #1a7f37;\n"
        "  --removed-fill: #ffebe9;\n  --removed-stroke: #cf222e;\n"
        "  --modified-fill: #fff1c2;\n  --modified-stroke: #bf8700;\n"
        "  --boundary-fill: #f6f8fa;\n  --boundary-stroke: #57606a;\n  --boundary-color: #57606a;\n"
    )
    with pytest.raises(TypeError):
        core.diff_palette_css(1)
    with pytest.raises(TypeError):
        core.diff_palette_css(x=1)


def test_reimport_in_a_fresh_module_object():
    import importlib.util
    import sys

    spec = importlib.util.find_spec("kestro_cli._core")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    assert mod is not sys.modules["kestro_cli._core"]
    assert mod.__all__ == NAMES + ["__version__"]
    assert mod.class_diagram_from_files.__self__ is mod
