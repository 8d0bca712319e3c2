"""Errors that echo what they were given cut it as a parse error cuts a
statement's line: whole up to 900 bytes, else its first 150 characters and
an ellipsis, however long the input (a name, a URL, a value)."""
import pytest

import kestravel


def cut(text):
    return text[:150] + "\u2026"


def test_a_long_graph_name_is_cut_in_the_embedded_refusal(client):
    name = "g" * 1_000_000
    with pytest.raises(RuntimeError) as error:
        client.query("RETURN 1", graph=name)
    assert str(error.value) == (
        f"Query error: Graph '{cut(name)}' not found: the embedded client has only the graph 'default'")


def test_a_long_url_is_cut_in_its_refusal():
    url = "http://h/" + "a" * 10_000_000 + "?q=1"
    with pytest.raises(RuntimeError) as error:
        kestravel.KestravelClient.connect(url)
    assert str(error.value) == f"HTTP error: builder error for url ({cut(url)}): a server URL takes no query"


def test_a_long_graph_name_is_cut_in_a_request_url(remote):
    with pytest.raises(RuntimeError) as error:
        remote.status(graph="g" * 1_000_000)
    url = "http://127.0.0.1:9/api/status?graph=" + "g" * 1_000_000
    assert str(error.value) == f"HTTP error: error sending request for url ({cut(url)})"


@pytest.mark.parametrize(("function", "text", "message"), [
    ("datetime", "2024-" + "9" * 5000, "Cannot parse datetime: "),
    ("date", "2024-" + "9" * 5000, "Cannot parse date: "),
    ("duration", "PX" + "9" * 5000, "Invalid duration format: "),
])
def test_a_long_temporal_text_is_cut_in_its_error(client, function, text, message):
    with pytest.raises(RuntimeError) as error:
        client.query(f"RETURN {function}($t)", params={"t": text})
    assert str(error.value) == "Query error: Runtime error: " + message + cut(text)
    # A text that fits is shown whole.
    with pytest.raises(RuntimeError) as error:
        client.query(f"RETURN {function}($t)", params={"t": text[:900]})
    assert str(error.value) == "Query error: Runtime error: " + message + text[:900]
