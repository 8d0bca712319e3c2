"""Loading in batches through UNWIND: nodes matched by an indexed property
for every row of a batch, against a naive model of the language's equality."""
import pytest

# (key, tag) of the indexed nodes: keys shared by two nodes, an Integer and
# a Float of one value, a Boolean and the texts that equal it.
NODES = [(3, "a"), (1, "b"), (3, "c"), (2, "d"), (2.0, "e"), ("x", "f"), (True, "g"), ("true", "h")]


def equal(a, b):
    """The "=" of the query language on the values used here."""
    if a is None or b is None or isinstance(a, list) or isinstance(b, list):
        return False
    if isinstance(a, bool) or isinstance(b, bool):
        if isinstance(a, str) or isinstance(b, str):
            text = a if isinstance(a, str) else b
            flag = b if isinstance(a, str) else a
            return text.lower() == ("true" if flag else "false")
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if isinstance(a, str) != isinstance(b, str):
        return False
    return a == b


def grouped(rows, width):
    """Rows cut into runs that share their first `width` columns, each run's
    other columns as a sorted list: the nodes of one key come in no defined
    order."""
    out = []
    for row in rows:
        head, rest = row[:width], row[width:]
        if out and out[-1][0] == head:
            out[-1][1].append(rest)
        else:
            out.append((head, [rest]))
    return [(head, sorted(rest, key=repr)) for head, rest in out]


@pytest.fixture
def indexed(client):
    client.query("CREATE INDEX FOR (n:P) ON (n.k)")
    for key, tag in NODES:
        client.query("CREATE (:P {k: $k, tag: $tag})", params={"k": key, "tag": tag})
    return client


@pytest.mark.parametrize("keys", [
    [3, 1, None, 2, "x", 5, 3, True, 2.0, [1], "TRUE", False],
    list(range(5)) * 3,
    [],
])
def test_rows_find_their_nodes_in_input_order(indexed, keys):
    result = indexed.query("UNWIND $keys AS x MATCH (n:P {k: x}) CREATE (n)-[:SEEN]->(:Q) RETURN x, n.tag",
                           params={"keys": keys})
    expected = [[x, tag] for x in keys for key, tag in NODES if equal(key, x)]
    # One run per input row (rows of equal keys next to each other merge).
    assert grouped(result.records, 1) == grouped(expected, 1)
    assert indexed.status().edges == len(expected)


def test_two_lookups_per_row_connect_the_pairs_in_order(indexed):
    pairs = [[3, 1], [2, 2], [9, 1], [1, 3], [None, 1]]
    result = indexed.query("UNWIND $pairs AS p MATCH (a:P {k: p[0]}), (b:P {k: p[1]}) "
                           "CREATE (a)-[:R]->(b) RETURN p, a.tag, b.tag", params={"pairs": pairs})
    expected = [[p, ta, tb] for p in pairs for ka, ta in NODES if equal(ka, p[0])
                for kb, tb in NODES if equal(kb, p[1])]
    assert grouped(result.records, 1) == grouped(expected, 1)
    assert indexed.query("MATCH ()-[r:R]->() RETURN count(r)").records == [[len(expected)]]


def test_an_error_in_a_later_row_fails_the_statement(indexed):
    with pytest.raises(RuntimeError, match="Division by zero"):
        indexed.query("UNWIND $xs AS x MATCH (n:P {k: 6 / x}) CREATE (n)-[:T]->(n)", params={"xs": [2, 0]})


def test_a_large_batch_loads_every_row(client):
    client.query("CREATE INDEX FOR (n:Person) ON (n.id)")
    rows = [{"id": i, "name": f"person{i}"} for i in range(5000)]
    client.query("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name})", params={"rows": rows})
    pairs = [[i, (i * 7) % 5000] for i in range(5000)]
    client.query("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS]->(b)",
                 params={"rows": pairs})
    assert client.status().nodes == 5000 and client.status().edges == 5000
    got = client.query("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.id < 3 RETURN a.id, b.id, b.name ORDER BY a.id")
    assert got.records == [[0, 0, "person0"], [1, 7, "person7"], [2, 14, "person14"]]
