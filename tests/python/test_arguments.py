"""Binding, conversion and error mapping: each row is one call, the
exception it raises, its text and its notes (None: no note at all)."""
import collections
import collections.abc

import numpy
import pytest

import kestro_cli._core as core

MISSING = "/nonexistent/kestro-test-root"


def fake_type(module, name, **body):
    return type(name, (), dict(body, __module__=module))


class RaisingSequence(collections.abc.Sequence):
    """A sequence whose iteration fails on its second item."""

    def __len__(self):
        raise OSError("len is only a hint")

    def __getitem__(self, index):
        if index == 0:
            return "*.py"
        raise KeyError("broken sequence")


class Pair(tuple):
    pass


class Text(str):
    pass


Path = collections.namedtuple("Path", "relative_path contents")

FakeNumpyBool = fake_type("numpy", "bool_", __bool__=lambda self: 1)
NumpyBoolWithoutBool = fake_type("numpy", "bool_")


def note(name):
    return [f"while processing '{name}'"]


REFUSED = [
    # binding: arity, keywords, missing parameters; never a note
    ("too many positional", lambda: core.graph_json_diff([], [], []),
     TypeError, "graph_json_diff() takes 2 positional arguments but 3 were given", None),
    ("too many, one taken", lambda: core.class_diagram_from_dir("a", "b"),
     TypeError, "class_diagram_from_dir() takes 1 positional arguments but 2 were given", None),
    ("too many beats keyword", lambda: core.graph_json_diff([], [], [], bogus=1),
     TypeError, "graph_json_diff() takes 2 positional arguments but 3 were given", None),
    ("unexpected keyword", lambda: core.class_diagram_from_dir("r", foo=1),
     TypeError, "class_diagram_from_dir() got an unexpected keyword argument 'foo'", None),
    ("keyword of another function", lambda: core.graph_json_diff([], [], include=[]),
     TypeError, "graph_json_diff() got an unexpected keyword argument 'include'", None),
    ("unexpected non-ASCII keyword", lambda: core.graph_json_diff([], [], **{"é": 1}),
     TypeError, "graph_json_diff() got an unexpected keyword argument 'é'", None),
    ("unexpected keyword with a lone surrogate", lambda: core.graph_json_diff([], [], **{"\ud800x": 1}),
     TypeError, "graph_json_diff() got an unexpected keyword argument '\ufffd\ufffd\ufffdx'", None),
    ("unexpected beats missing", lambda: core.graph_json_diff(bogus=1),
     TypeError, "graph_json_diff() got an unexpected keyword argument 'bogus'", None),
    ("keywords in call order", lambda: core.graph_json_diff([], bogus=1, base_files=[]),
     TypeError, "graph_json_diff() got an unexpected keyword argument 'bogus'", None),
    ("multiple values", lambda: core.graph_json_diff([], [], head_files=[]),
     TypeError, "graph_json_diff() got multiple values for argument 'head_files'", None),
    ("multiple values for root", lambda: core.class_diagram_from_dir("r", root="x"),
     TypeError, "class_diagram_from_dir() got multiple values for argument 'root'", None),
    ("missing one", lambda: core.graph_json_diff([]),
     TypeError, "graph_json_diff() missing 1 required positional argument: 'head_files'", None),
    ("missing two", lambda: core.graph_json_diff(),
     TypeError,
     "graph_json_diff() missing 2 required positional arguments: 'base_files' and 'head_files'",
     None),
    ("missing four", lambda: core.component_json_diff(),
     TypeError,
     "component_json_diff() missing 4 required positional arguments: 'base_files', "
     "'base_manifests', 'head_files', and 'head_manifests'", None),
    ("missing three", lambda: core.component_diagram_diff([]),
     TypeError,
     "component_diagram_diff() missing 3 required positional arguments: 'base_manifests', "
     "'head_files', and 'head_manifests'", None),
    ("missing first, second by keyword", lambda: core.curated_diagram_from_dir(manifest="{}"),
     TypeError, "curated_diagram_from_dir() missing 1 required positional argument: 'root'", None),
    ("binding before conversion", lambda: core.graph_json_diff(1),
     TypeError, "graph_json_diff() missing 1 required positional argument: 'head_files'", None),

    # text
    ("root None", lambda: core.class_diagram_from_dir(None),
     TypeError, "'None' is not an instance of 'str'", note("root")),
    ("root list", lambda: core.class_diagram_from_dir(["a"]),
     TypeError, "'list' object is not an instance of 'str'", note("root")),
    ("root bytes", lambda: core.graph_json_from_dir(b"src"),
     TypeError, "'bytes' object is not an instance of 'str'", note("root")),
    ("root lone surrogate", lambda: core.graph_json_from_dir("\ud800"),
     UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed",
     note("root")),
    ("manifest int", lambda: core.curated_diagram_from_dir("r", 7),
     TypeError, "'int' object is not an instance of 'str'", note("manifest")),
    ("grouping None", lambda: core.class_diagram_from_dir("r", grouping=None),
     TypeError, "'None' is not an instance of 'str'", note("grouping")),
    ("nested class qualname", lambda: core.class_diagram_from_dir(RaisingSequence()),
     TypeError, "'RaisingSequence' object is not an instance of 'str'", note("root")),

    # optional text
    ("direction int", lambda: core.class_diagram_from_files([], direction=1),
     TypeError, "'int' object is not an instance of 'str'", note("direction")),
    ("scope list", lambda: core.component_json_diff([], [], [], [], scope=["a"]),
     TypeError, "'list' object is not an instance of 'str'", note("scope")),

    # boolean
    ("bool from int", lambda: core.class_diagram_from_files([], show_members=1),
     TypeError, "'int' object is not an instance of 'bool'", note("show_members")),
    ("bool from None", lambda: core.class_diagram_from_files([], show_modules=None),
     TypeError, "'None' is not an instance of 'bool'", note("show_modules")),
    ("bool from str", lambda: core.component_json_from_dir("r", classes="yes"),
     TypeError, "'str' object is not an instance of 'bool'", note("classes")),
    ("bool from numpy int", lambda: core.class_diagram_diff([], [], include_externals=numpy.int64(1)),
     TypeError, "'int64' object is not an instance of 'bool'", note("include_externals")),
    ("numpy-like bool whose __bool__ gives int",
     lambda: core.component_diagram_from_dir("r", group=FakeNumpyBool()),
     TypeError, "'int' object is not an instance of 'bool'", note("group")),
    ("numpy-like bool without __bool__",
     lambda: core.component_diagram_from_dir("r", weights=NumpyBoolWithoutBool()),
     TypeError, "object of type '<class 'numpy.bool_'>' does not define a '__bool__' conversion",
     note("weights")),

    # list of texts
    ("include str", lambda: core.class_diagram_from_dir("r", include="*.py"),
     TypeError, "Can't extract `str` to `Vec`", note("include")),
    ("include None", lambda: core.class_diagram_from_dir("r", include=None),
     TypeError, "'None' is not an instance of 'Sequence'", note("include")),
    ("exclude set", lambda: core.graph_json_from_dir("r", exclude={"a"}),
     TypeError, "'set' object is not an instance of 'Sequence'", note("exclude")),
    ("langs dict", lambda: core.graph_json_from_dir("r", langs={"py": 1}),
     TypeError, "'dict' object is not an instance of 'Sequence'", note("langs")),
    ("langs iterator", lambda: core.graph_json_from_dir("r", langs=iter(["py"])),
     TypeError, "'list_iterator' object is not an instance of 'Sequence'", note("langs")),
    ("langs generator", lambda: core.graph_json_from_dir("r", langs=(x for x in ["py"])),
     TypeError, "'generator' object is not an instance of 'Sequence'", note("langs")),
    ("include item int", lambda: core.class_diagram_from_dir("r", include=["a", 1]),
     TypeError, "'int' object is not an instance of 'str'", note("include")),
    ("include item None", lambda: core.class_diagram_from_dir("r", include=[None]),
     TypeError, "'None' is not an instance of 'str'", note("include")),
    ("iteration raises", lambda: core.class_diagram_from_dir("r", include=RaisingSequence()),
     KeyError, "'broken sequence'", note("include")),

    # file sets
    ("files str", lambda: core.class_diagram_from_files("a.py"),
     TypeError, "Can't extract `str` to `Vec`", note("files")),
    ("files None", lambda: core.class_diagram_from_files(None),
     TypeError, "'None' is not an instance of 'Sequence'", note("files")),
    ("files triple", lambda: core.class_diagram_from_files([("a.py", "x", "y")]),
     ValueError, "expected tuple of length 2, but got tuple of length 3", note("files")),
    ("files single", lambda: core.class_diagram_from_files([("a.py",)]),
     ValueError, "expected tuple of length 2, but got tuple of length 1", note("files")),
    ("files item None", lambda: core.class_diagram_from_files([None]),
     TypeError, "'None' is not an instance of 'tuple'", note("files")),
    ("files item list", lambda: core.class_diagram_from_files([["a.py", "x"]]),
     TypeError, "'list' object is not an instance of 'tuple'", note("files")),
    ("contents None", lambda: core.class_diagram_from_files([("a.py", None)]),
     TypeError, "'None' is not an instance of 'str'", note("files")),
    ("path before contents", lambda: core.class_diagram_from_files([(1, None)]),
     TypeError, "'int' object is not an instance of 'str'", note("files")),
    ("contents bytes", lambda: core.graph_json_diff([("a.py", b"x")], []),
     TypeError, "'bytes' object is not an instance of 'str'", note("base_files")),
    ("contents lone surrogate", lambda: core.class_diagram_from_files([("a.py", "\udc80")]),
     UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udc80' in position 0: surrogates not allowed",
     note("files")),
    ("first argument only", lambda: core.class_diagram_diff(1, 2),
     TypeError, "'int' object is not an instance of 'Sequence'", note("base_files")),
    ("head manifests", lambda: core.component_json_diff([], [], [], None),
     TypeError, "'None' is not an instance of 'Sequence'", note("head_manifests")),

    # declared order, not call order: keyword-only parameters after positional ones
    ("declared order", lambda: core.class_diagram_from_dir(title=1, include=None, root="r"),
     TypeError, "'None' is not an instance of 'Sequence'", note("include")),
    ("positional before keyword-only", lambda: core.class_diagram_from_dir(None, include=None),
     TypeError, "'None' is not an instance of 'str'", note("root")),

    # the grouping text: after conversion, before the library, no note
    ("bad grouping", lambda: core.class_diagram_from_files([], grouping="Module"),
     ValueError, "unknown grouping `Module`; expected none, module or component", None),
    ("conversion before grouping", lambda: core.class_diagram_from_files([("a", "b", "c")], grouping="x"),
     ValueError, "expected tuple of length 2, but got tuple of length 3", note("files")),
    ("grouping before language", lambda: core.class_diagram_from_dir(MISSING, grouping="", langs=["js"]),
     ValueError, "unknown grouping ``; expected none, module or component", None),
    ("grouping before parse", lambda: core.class_diagram_diff([("a.py", "class A: pass")], [], grouping="Component"),
     ValueError, "unknown grouping `Component`; expected none, module or component", None),

    # library errors: ValueError with the whole chain, no note
    ("language before walk", lambda: core.class_diagram_from_dir(MISSING, langs=["python", "JS", "go"]),
     ValueError, "unsupported language: js", None),
    ("empty language name", lambda: core.graph_json_from_dir(MISSING, langs=[""]),
     ValueError, "unsupported language: ", None),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_refused_calls(case):
    _, call, kind, text, notes = case
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is kind
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) == notes
    assert info.value.__cause__ is None


ACCEPTED = [
    ("direction and title None", lambda: core.class_diagram_from_files([], direction=None, title=None)),
    ("show_members True", lambda: core.class_diagram_from_files([], show_members=True)),
    ("numpy bool_", lambda: core.class_diagram_from_files([], show_members=numpy.bool_(False))),
    ("numpy bool_ True", lambda: core.class_diagram_diff([], [], include_externals=numpy.True_)),
    ("tuple of pairs", lambda: core.class_diagram_from_files((("a.txt", "x"),))),
    ("tuple and str subclasses", lambda: core.class_diagram_from_files([Pair((Text("a.txt"), Text("x")))])),
    ("named tuple pair", lambda: core.class_diagram_from_files([Path("a.txt", "x")])),
    ("positional by keyword", lambda: core.graph_json_diff(base_files=[], head_files=[])),
    ("keywords reversed", lambda: core.graph_json_diff(head_files=[], base_files=[])),
    ("grouping component", lambda: core.class_diagram_from_files([], grouping="component")),
]


@pytest.mark.parametrize("case", ACCEPTED, ids=[c[0] for c in ACCEPTED])
def test_accepted_calls(case):
    assert isinstance(case[1](), str)


@pytest.mark.parametrize(
    "include",
    [("*.py",), ["*.py"], collections.UserList(["*.py"]), ("a", "b"), []],
)
def test_text_lists_accept_sequences(include):
    # The language error proves that every argument before it converted.
    with pytest.raises(ValueError, match="^unsupported language: js$"):
        core.class_diagram_from_dir(MISSING, include=include, langs=["js"])


def test_length_query_failure_is_ignored():
    class Seq(collections.abc.Sequence):
        def __len__(self):
            raise OSError("no length")

        def __getitem__(self, index):
            if index < 1:
                return "js"
            raise IndexError

    with pytest.raises(ValueError, match="^unsupported language: js$"):
        core.graph_json_from_dir(MISSING, langs=Seq())


def test_defaults_are_fresh_each_call():
    # A list default shared between calls would leak one call's values into
    # the next; both calls must see the empty list.
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            core.graph_json_from_dir(MISSING)
        assert "unsupported language" not in str(info.value)


def test_note_lands_in_traceback_text():
    import traceback

    try:
        core.class_diagram_from_dir("r", include="x")
    except TypeError as error:
        text = "".join(traceback.format_exception(error))
    assert text.rstrip().endswith("Can't extract `str` to `Vec`\nwhile processing 'include'")


def test_exception_without_add_note_propagates_unchanged():
    # An old-style exception that refuses notes keeps its type and text.
    class NoNotes(Exception):
        def add_note(self, note):
            raise RuntimeError("no notes here")

    class Seq(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, index):
            raise NoNotes("from the sequence")

    with pytest.raises(NoNotes) as info:
        core.graph_json_from_dir("r", include=Seq())
    assert str(info.value) == "from the sequence"
    assert getattr(info.value, "__notes__", None) is None
