import kestro_cli._core as core


def test_version():
    assert core.__version__ == "0.4.0"
