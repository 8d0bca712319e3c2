import inspect

import pytest

import kestravel


def test_module_attributes():
    assert kestravel.__doc__ == "Python module for the Kestravel Graph Database"
    assert kestravel.__all__ == ["KestravelClient", "QueryResult", "ServerStatus"]
    for name in kestravel.__all__:
        assert isinstance(getattr(kestravel, name), type)


@pytest.mark.parametrize("name", ["KestravelClient", "QueryResult", "ServerStatus"])
def test_classes_cannot_be_constructed(name):
    cls = getattr(kestravel, name)
    with pytest.raises(TypeError) as err:
        cls()
    assert str(err.value) == f"No constructor defined for {name}"
    with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
        cls(1, key="x")


def test_class_docstrings():
    assert kestravel.KestravelClient.__doc__ == (
        "Python client for the Kestravel Graph Database.\n"
        "\n"
        "Create with `KestravelClient.embedded()` for in-process mode\n"
        "or `KestravelClient.connect(url)` for remote mode."
    )
    assert kestravel.QueryResult.__doc__ == "Query result returned from Cypher queries"
    assert kestravel.ServerStatus.__doc__ == "Server status information"


def test_client_reprs():
    assert repr(kestravel.KestravelClient.embedded()) == "KestravelClient(mode='embedded')"
    # Creating a remote client checks the URL and makes no request.
    assert repr(kestravel.KestravelClient.connect("http://127.0.0.1:1/")) == "KestravelClient(mode='remote')"


def test_embedded_clients_are_independent_objects():
    a = kestravel.KestravelClient.embedded()
    b = kestravel.KestravelClient.embedded()
    assert a is not b


def test_factory_signatures_and_docs():
    embedded = kestravel.KestravelClient.embedded
    connect = kestravel.KestravelClient.connect
    assert str(inspect.signature(embedded)) == "()"
    assert str(inspect.signature(connect)) == "(url)"
    assert embedded.__doc__ == "Create an in-process embedded client (no server needed)"
    assert connect.__doc__ == "Connect to a running Kestravel server via HTTP"
    assert repr(kestravel.KestravelClient.connect(url="http://x")) == "KestravelClient(mode='remote')"


def test_connect_argument_errors():
    with pytest.raises(TypeError, match=r"^argument 'url': "):
        kestravel.KestravelClient.connect(42)
    with pytest.raises(TypeError):
        kestravel.KestravelClient.connect()
    with pytest.raises(UnicodeEncodeError):
        kestravel.KestravelClient.connect("\ud800")

    class Text(str):
        pass

    assert repr(kestravel.KestravelClient.connect(Text("http://x"))) == "KestravelClient(mode='remote')"
