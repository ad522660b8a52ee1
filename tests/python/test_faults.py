"""Internal faults surface as PanicException, a BaseException, and leave the
interpreter usable."""
import importlib.util
import os

import pytest

import kestro_cli._core as core

PROBE = os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(core.__file__))), "probe", "_binding_probe.abi3.so"
)


@pytest.fixture(scope="module")
def probe():
    spec = importlib.util.spec_from_file_location("_binding_probe", PROBE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize(
    "name, args, text",
    [
        ("throws", ("x",), "probe fault"),
        ("throws_other", (), "unknown internal fault"),
        ("wrong_kind", ("x",), "parameter 'root' of wrong_kind read as another kind"),
        ("unknown_name", ("x",), "unknown_name has no parameter 'nothing'"),
        ("bad_utf8", (), "the result text is not valid UTF-8"),
    ],
)
def test_fault_raises_panic(probe, name, args, text):
    with pytest.raises(BaseException) as info:
        getattr(probe, name)(*args)
    kind = type(info.value)
    assert kind.__name__ == "PanicException"
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception)
    assert str(info.value) == text
    assert info.value.__context__ is None


def test_panic_is_not_caught_by_exception_handlers(probe):
    caught = None
    try:
        try:
            probe.throws("x")
        except Exception:  # noqa: BLE001 - the point of the test
            caught = "Exception"
    except BaseException as error:
        caught = type(error).__name__
    assert caught == "PanicException"


def test_one_panic_type_and_calls_go_on(probe):
    kinds = set()
    for _ in range(3):
        try:
            probe.throws("x")
        except BaseException as error:
            kinds.add(type(error))
    assert len(kinds) == 1
    assert probe.echo("still working") == "still working"
    assert core.class_diagram_from_files([]) == core.class_diagram_from_files([])
