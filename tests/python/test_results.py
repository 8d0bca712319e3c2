"""QueryResult and ServerStatus."""
import pytest

import kestravel


def test_query_result_attributes_len_and_repr(client):
    result = client.query("UNWIND [1, 2, 3] AS x RETURN x AS a, x * 2 AS b")
    assert isinstance(result, kestravel.QueryResult)
    assert result.columns == ["a", "b"]
    assert result.records == [[1, 2], [2, 4], [3, 6]]
    assert result.nodes == [] and result.edges == []
    assert len(result) == 3
    assert repr(result) == 'QueryResult(columns=["a", "b"], records=3)'
    assert result


def test_empty_result(client):
    result = client.query("MATCH (n) RETURN n")
    assert result.columns == ["n"]
    assert len(result) == 0 and not result
    assert repr(result) == 'QueryResult(columns=["n"], records=0)'
    nothing = client.execute_script("CREATE (:X)")[0]
    assert nothing.columns == [] and repr(nothing) == "QueryResult(columns=[], records=0)"


@pytest.mark.parametrize("name, shown", [
    ('a"b', r'a\"b'),
    ("back\\slash", r"back\\slash"),
    ("it's", "it's"),
    ("tab\tnew\nline\r", r"tab\tnew\nline\r"),
    ("nul\x00", r"nul\0"),
    ("bell\x07", r"bell\u{7}"),
    ("a\u0301", r"a\u{301}"),
    ("é☃", "é☃"),
])
def test_repr_escapes_column_names(client, name, shown):
    result = client.query("RETURN 1 AS `" + name + "`")
    [column] = result.columns
    assert name in column
    text = repr(result)
    assert text.startswith('QueryResult(columns=["') and text.endswith('"], records=1)')
    assert shown in text


def test_reads_build_new_objects(client):
    client.query("CREATE (:N {v: [1, 2]})")
    result = client.query("MATCH (n:N) RETURN n, n.v AS v")
    first = result.records
    second = result.records
    assert first == second and first is not second
    first.append("x")
    first[0][1].append(3)
    assert result.records == second
    assert result.nodes is not result.nodes
    result.nodes[0]["labels"].append("Z")
    assert result.nodes[0]["labels"] == ["N"]
    assert result.columns is not result.columns


def test_node_and_edge_dicts(client):
    client.query("CREATE (:P {name: 'a'})-[:R {w: 1.5}]->(:P:Q {name: 'b'})")
    result = client.query("MATCH (a)-[r:R]->(b) RETURN a, r, b")
    [[a, r, b]] = result.records
    assert list(a) == ["id", "labels", "properties"]
    assert list(r) == ["id", "properties", "source", "target", "type"]
    assert isinstance(a["id"], str) and a["id"].isdigit()
    assert r == {"id": r["id"], "properties": {"w": 1.5}, "source": a["id"], "target": b["id"], "type": "R"}
    assert sorted(b["labels"]) == ["P", "Q"]
    nodes = sorted(result.nodes, key=lambda n: int(n["id"]))
    assert nodes == sorted([a, b], key=lambda n: int(n["id"]))
    assert [list(n) for n in result.nodes] == [["id", "labels", "properties"]] * 2
    assert result.edges == [r]
    assert list(result.edges[0]) == ["id", "properties", "source", "target", "type"]


def test_id_gives_an_integer_and_returned_entities_hold_their_ids_as_text(client):
    client.query("CREATE (:City {name: 'Oslo'})-[:ROAD]->(:City {name: 'Bergen'})")
    [[number, city, road, path]] = client.query(
        "MATCH p = (a:City {name: 'Oslo'})-[r]->(b) RETURN id(a), a, r, p").records
    assert type(number) is int and city["id"] == str(number)
    assert road["source"] == city["id"] and type(road["id"]) is str
    assert path == {"edges": [road["id"]], "length": 1, "nodes": [city["id"], road["target"]]}
    by_id = "MATCH (n) WHERE id(n) = $id RETURN n.name"
    assert client.query(by_id, params={"id": int(city["id"])}).records == [["Oslo"]]
    assert client.query(by_id, params={"id": city["id"]}).records == []


def test_a_node_returned_twice_is_listed_once(client):
    client.query("CREATE (:One)")
    result = client.query("MATCH (n) RETURN n, n AS m UNION ALL MATCH (n) RETURN n, n AS m")
    assert len(result) == 2
    assert len(result.nodes) == 1


def test_attributes_are_read_only(client):
    result = client.query("RETURN 1 AS x")
    for name in ("columns", "records", "nodes", "edges"):
        with pytest.raises(AttributeError):
            setattr(result, name, [])
    status = client.status()
    for name in ("status", "version", "nodes", "edges"):
        with pytest.raises(AttributeError):
            setattr(status, name, 0)


def test_results_are_not_iterable_and_compare_by_identity(client):
    result = client.query("RETURN 1 AS x")
    with pytest.raises(TypeError):
        iter(result)
    with pytest.raises(TypeError):
        result[0]
    assert result != client.query("RETURN 1 AS x")
    assert result == result
    hash(result)


def test_server_status(client):
    status = client.status()
    assert isinstance(status, kestravel.ServerStatus)
    assert (status.status, status.version, status.nodes, status.edges) == ("healthy", "0.8.4", 0, 0)
    assert repr(status) == "ServerStatus(status='healthy', version='0.8.4', nodes=0, edges=0)"
    client.query("CREATE (:A)-[:R]->(:B)")
    status = client.status("default")
    assert (status.nodes, status.edges) == (2, 1)
    assert repr(status) == "ServerStatus(status='healthy', version='0.8.4', nodes=2, edges=1)"
    assert type(status.nodes) is int
    assert status
