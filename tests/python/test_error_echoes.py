"""Errors that echo what they were given cut it as a parse error cuts a
statement's line: whole up to 900 bytes, else its first 150 characters and
an ellipsis, however long the input (a name, a URL, a value). What they
echo is written as a statement writes it: a value as a literal that reads
back as that value, a name with backticks where it needs them, a kind by
the one name every message gives it."""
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


def test_a_duration_in_a_refusal_reads_back_as_the_stored_one(client):
    """The unique constraint's refusal writes the value as a literal that a
    statement reads back as the stored value, a fraction of a second
    included."""
    client.query("CREATE CONSTRAINT FOR (u:U) REQUIRE u.f IS UNIQUE")
    for made in ["duration('PT0.5S')", "duration('PT61S') - duration('PT0.5S')", "duration('P1M-2D')"]:
        client.query("MATCH (u:U) DELETE u")
        with pytest.raises(RuntimeError) as error:
            client.query(f"CREATE (:U {{f: {made}}}) WITH 1 AS one CREATE (:U {{f: {made}}})")
        message = str(error.value)
        assert message.startswith("Query error: Graph error: Constraint violation: Node already exists with label `U` and f = ")
        literal = message.split(" f = ", 1)[1]
        client.query(f"CREATE (:U {{f: {made}}})")
        assert client.query(f"MATCH (u:U) RETURN u.f = {literal} AS same").records == [[True]], literal


@pytest.mark.parametrize(("statement", "message"), [
    ("WITH 1 AS `a b` REMOVE `a b`.p RETURN 1",
     "Semantic error: REMOVE `a b`.p needs a node or a relationship, but `a b` is an integer"),
    ("RETURN `a``b`", "Semantic error: Variable `a``b` not defined"),
    ("CALL db.labels() YIELD lable RETURN lable",
     "Planning error: db.labels() has no field lable; its fields are: label"),
    ("CALL algo.pageRank({iterations: 'x'})",
     "Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got 'x'"),
])
def test_names_kinds_and_values_as_a_statement_writes_them(client, statement, message):
    with pytest.raises(RuntimeError) as error:
        client.query(statement)
    assert str(error.value) == "Query error: " + message


def test_one_mistake_reads_alike_before_and_while_running(client):
    client.query("CREATE (:N {x: 5})")
    with pytest.raises(RuntimeError) as before:
        client.query("MATCH (n:N) WITH n, 5 AS v SET v.p = 1")
    with pytest.raises(RuntimeError) as running:
        client.query("MATCH (n:N) WITH n, n.x AS v SET v.p = 1")
    assert str(before.value) == "Query error: Semantic error: SET v.p = 1 needs a node or a relationship, but v is an integer"
    assert str(running.value) == "Query error: Type error: SET v.p = 1 needs a node or a relationship, but v is an integer"
