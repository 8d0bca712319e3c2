"""Values both ways: Python parameters into the engine, results back out."""

import math
import os

import numpy as np
import pytest


def same(a, b):
    """Equal, a NaN counting as equal to a NaN at any depth."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def echo(client, value):
    """The value as a parameter, returned by the engine."""
    result = client.query("RETURN $p AS p", params={"p": value})
    [[out]] = result.records
    return out


@pytest.mark.parametrize("value, expected", [
    (None, None),
    (True, True),
    (False, False),
    (1, 1),
    (-1, -1),
    (0, 0),
    (2**63 - 1, 2**63 - 1),
    (-2**63, -2**63),
    (2**63, 9223372036854775808.0),
    (1.5, 1.5),
    (1.0, 1.0),
    (float("inf"), float("inf")),
    (float("-inf"), float("-inf")),
    ("text", "text"),
    ("", ""),
    ("ünï ☃", "ünï ☃"),
    ([1, "a", None], [1, "a", None]),
    ((1, 2), [1, 2]),
    ([[1, [2]], []], [[1, [2]], []]),
    (range(3), [0, 1, 2]),
    (b"\x00\xff", [0, 255]),
    ({"b": 1, "a": [True, None]}, {"a": [True, None], "b": 1}),
    ({"outer": {"inner": "x"}}, {"outer": {"inner": "x"}}),
    ({}, {}),
])
def test_parameter_round_trip(client, value, expected):
    out = echo(client, value)
    assert out == expected
    assert type(out) is type(expected)


def test_booleans_stay_booleans_and_dict_keys_come_sorted(client):
    assert echo(client, True) is True
    assert list(echo(client, {"b": 1, "a": 2, "c": 3})) == ["a", "b", "c"]


def test_dict_values_are_maps_in_the_engine(client):
    result = client.query("RETURN $m.name AS name, keys($m) AS keys", params={"m": {"name": "x", "n": 1}})
    name, keys = result.records[0]
    assert name == "x"
    assert sorted(keys) == ["n", "name"]
    client.query("CREATE (:T {tags: $tags})", params={"tags": ["a", "b"]})
    assert client.query("MATCH (t:T) RETURN t.tags[1] AS s").records == [["b"]]


def test_numpy_values(client):
    assert echo(client, np.bool_(True)) is True
    assert echo(client, np.int64(-4)) == -4
    assert echo(client, np.float32(0.5)) == 0.5
    assert echo(client, np.array([1, 2])) == [1, 2]
    assert echo(client, np.array([5])) == [5]  # a list, not the number 5
    assert echo(client, np.array([[1.5], [2.5]])) == [[1.5], [2.5]]
    assert echo(client, np.array(7)) == 7
    assert echo(client, np.array([True, False])) == [True, False]


class Plain:
    pass


@pytest.mark.parametrize("value, kind", [
    ({1, 2}, "set"),
    (frozenset(), "frozenset"),
    (Plain(), "Plain"),
    (object(), "object"),
    ([1, {2}], "set"),
    ({"k": [Plain()]}, "Plain"),
])
def test_values_without_a_property_kind_raise_type_error(client, value, kind):
    with pytest.raises(TypeError, match=f"'{kind}' has no property kind"):
        client.query("RETURN $p AS p", params={"p": value})


def test_an_int_too_large_for_a_float_raises_overflow_error(client):
    with pytest.raises(OverflowError):
        client.query("RETURN $p AS p", params={"p": 10**400})


def test_a_str_with_lone_surrogates_gets_replacement_characters(client):
    assert echo(client, "a\ud800b") == "a\ufffd\ufffd\ufffdb"


def test_non_text_parameter_names_raise_type_error_without_prefix(client):
    with pytest.raises(TypeError) as error:
        client.query("CREATE (:Bad)", params={1: 2})
    assert not str(error.value).startswith("argument")
    assert client.status().nodes == 0  # nothing ran
    with pytest.raises(TypeError):
        client.query("RETURN $p", params={"p": {3: "x"}})


def test_a_conversion_failure_runs_nothing(client):
    with pytest.raises(TypeError):
        client.query("CREATE (:Bad)", params={"p": {1, 2}})
    assert client.status().nodes == 0


def test_containers_that_contain_themselves_are_refused(client):
    loop = [1]
    loop.append(loop)
    with pytest.raises(ValueError, match="contains itself"):
        echo(client, loop)
    cycle = {}
    cycle["me"] = [cycle]
    with pytest.raises(ValueError, match="contains itself"):
        echo(client, cycle)


def test_nesting_is_limited(client):
    deep = 1
    for _ in range(127):
        deep = [deep]
    assert echo(client, deep) == deep
    with pytest.raises(ValueError, match="deeper than 127"):
        echo(client, [deep])


def test_the_same_value_twice_is_no_cycle(client):
    shared = [1, 2]
    assert echo(client, [shared, shared]) == [[1, 2], [1, 2]]


def test_result_values(client):
    result = client.query(
        "RETURN 1 AS i, -5 AS n, 2.5 AS f, 'x' AS s, true AS b, null AS z, [1, [2]] AS l, "
        "{b: 1, a: {c: 2}} AS m"
    )
    [[i, n, f, s, b, z, l, m]] = result.records
    assert (i, n, f, s, b, z, l, m) == (1, -5, 2.5, "x", True, None, [1, [2]], {"a": {"c": 2}, "b": 1})
    assert list(m) == ["a", "b"]
    assert type(i) is int and type(f) is float


def test_nan_and_infinities_come_back_as_floats(client):
    [[pos, neg, nan, param, listed]] = client.query(
        "RETURN 1.0 / 0 AS pos, -1.0 / 0 AS neg, 0.0 / 0.0 AS nan, $p AS param, [1.0 / 0, 0.0 / 0.0] AS listed",
        params={"p": float("nan")}).records
    assert (pos, neg) == (math.inf, -math.inf)
    assert type(nan) is float and math.isnan(nan)
    assert type(param) is float and math.isnan(param)
    assert listed[0] == math.inf and math.isnan(listed[1])
    # Node and relationship properties, whether the rows hold them or the
    # result's node and relationship lists do.
    client.query("CREATE (a:F {inf: 1.0 / 0, nan: 0.0 / 0.0, v: 1.5})-[:R {w: -1.0 / 0}]->(a)")
    result = client.query("MATCH p = (a:F)-[r:R]->() RETURN a, r, p, a.inf AS inf, nodes(p)[0].nan AS nan")
    [[a, r, p, inf, nan]] = result.records
    for node in (a, result.nodes[0]):
        assert node["properties"]["inf"] == math.inf and math.isnan(node["properties"]["nan"])
        assert node["properties"]["v"] == 1.5
    for rel in (r, result.edges[0]):
        assert rel["properties"]["w"] == -math.inf
    assert inf == math.inf and math.isnan(nan)
    assert p == {"nodes": [a["id"], a["id"]], "edges": [r["id"]], "length": 1}
    # A property that is not finite is found like any other.
    assert client.query("MATCH (a:F) WHERE a.inf > 1e308 RETURN count(*) AS c").records == [[1]]


def test_nodes_relationships_and_paths_inside_lists_and_maps(client):
    client.query("CREATE (:A {k: 1})-[:R {w: 2}]->(:B)")
    result = client.query(
        "MATCH p = (a:A)-[r:R]->(b:B) RETURN [a, r] AS l, {node: b, path: p} AS m, [p] AS ps"
    )
    [[l, m, ps]] = result.records
    a, r = l
    assert set(a) == {"id", "labels", "properties"}
    assert a["labels"] == ["A"] and a["properties"] == {"k": 1}
    assert r["type"] == "R" and r["properties"] == {"w": 2}
    assert r["source"] == a["id"] and r["target"] == m["node"]["id"]
    assert m["node"]["labels"] == ["B"]
    assert m["path"] == {"nodes": [a["id"], m["node"]["id"]], "edges": [r["id"]], "length": 1}
    assert ps == [m["path"]]
    # Graph values inside containers are listed once in nodes and edges.
    assert sorted(n["id"] for n in result.nodes) == sorted([a["id"], m["node"]["id"]])
    assert [e["id"] for e in result.edges] == [r["id"]]


class _Dict(dict):
    """A dict subclass: converted from a snapshot, never read in place."""


@pytest.mark.parametrize("entries", [
    {"a": 1, "b": -2.5, "c": "text", "d": None, "e": True, "f": 2**63},
    {"a": float("nan"), "b": "x" * 40, "c": False, "d": -(2**63)},
    {},
])
def test_dicts_of_plain_values_convert_as_any_dict(client, entries):
    direct = client.query("RETURN $p AS p", params={"p": [entries]}).records
    snapshot = client.query("RETURN $p AS p", params={"p": [_Dict(entries)]}).records
    assert same(direct, snapshot)


@pytest.mark.parametrize("entries, error", [
    ({"a": 10**400}, OverflowError),
    ({"\ud800": 1}, UnicodeEncodeError),
])
def test_dicts_of_plain_values_fail_as_any_dict(client, entries, error):
    for value in (entries, _Dict(entries)):
        with pytest.raises(error):
            client.query("RETURN $p AS p", params={"p": [value]})


def test_a_dict_of_plain_values_at_the_nesting_limit_is_refused(client):
    value = {"k": 1}
    for _ in range(127):
        value = [value]
    with pytest.raises(ValueError, match="deeper than 127"):
        client.query("RETURN $p", params={"p": value})


def _fresh(text):
    """A str equal to `text` but a new object (not the interned literal)."""
    return "".join(list(text))


def test_rows_sharing_key_objects_convert_key_by_key(client):
    # Many rows repeating the same key objects, rows whose keys are new
    # objects with the same texts, more distinct keys than rows usually
    # have, and keys of plain and nested dicts mixed: each row keeps its
    # own keys and values.
    many = {f"k{i}": i for i in range(40)}
    rows = [{"id": i, "name": f"n{i}"} for i in range(50)]
    rows += [{_fresh("id"): 100 + i, _fresh("name"): "fresh", _fresh("other"): i} for i in range(3)]
    rows += [many, {"id": [1], "name": {"id": 2}}, _Dict({"name": "snap", "k39": 0})]
    got = client.query("UNWIND $rows AS r RETURN r", params={"rows": rows}).records
    assert [record[0] for record in got] == rows


class _Key(str):
    """A str subclass as a dict key: such a row takes the general road."""


class _List(list):
    """A list subclass: a row that takes the general road."""


# Lists of rows that a load passes: rows of plain values read in place, and
# rows with anything else (nested values, other key or value types), which
# the general road converts. Each is checked against the same rows made
# dict subclasses, which always take the general road.
ROW_LISTS = {
    "plain": [{"id": i, "name": f"n{i}", "f": i / 3, "b": i % 2 == 0, "z": None} for i in range(30)],
    "bool and int": [{"a": True, "b": 1, "c": False, "d": 0}],
    "big ints": [{"a": 2**63 - 1, "b": -2**63, "c": 2**63, "d": -2**63 - 1, "e": 2**64 + 1}],
    "floats": [{"a": float("nan"), "b": float("inf"), "c": -0.0, "d": 1e308}],
    "long and short texts": [{"s": "x" * 14, "t": "y" * 15, "u": "", "v": "ünï ☃" * 5}],
    "empty rows": [{}, {}, {"a": 1}],
    "equal texts, distinct key objects": [{_fresh("id"): i, "id" + "": -i} for i in range(3)]
                                         + [{"id": 1}, {_fresh("id"): 2}],
    "more keys than are remembered": [{f"k{i}": i for i in range(40)}, {f"k{i}": -i for i in range(39, -1, -1)}],
    "a nested row last": [{"a": 1}] * 5 + [{"a": [1, {"b": 2}]}],
    "a nested row first": [{"a": {"b": [2]}}, {"a": 1}],
    "a list element": [{"a": 1}, [1, 2]],
    "a scalar element": [{"a": 1}, 7],
    "a key subclass": [{"a": 1}, {_Key("a"): 2}],
    "a value subclass": [{"a": 1}, {"a": _Key("t")}],
    "a NumPy integer": [{"a": np.int64(3)}],
    "the same row twice": [{"a": 1}] * 3,
    "list rows": [[i, 2 * i] for i in range(30)],
    "tuple rows": [(i, f"s{i}", None, i % 2 == 0, i / 4, 2**70) for i in range(5)],
    "list and dict rows": [[1, "a"], {"a": 1}, (), [None]],
    "a nested list row": [[1, 2], [1, [2]]],
    "a list row holding a dict": [[1], [{"a": 1}]],
    "a list row with a str subclass": [[1], [_Key("x")]],
    "a list row with a NumPy integer": [[np.int64(1), 2]],
}


@pytest.mark.parametrize("name", list(ROW_LISTS))
@pytest.mark.parametrize("container", [list, tuple])
def test_lists_of_rows_convert_as_on_the_general_road(client, name, container):
    rows = ROW_LISTS[name]
    general = [_Dict(r) if type(r) is dict else _List(r) if type(r) in (list, tuple) else r for r in rows]
    direct = client.query("RETURN $p AS p", params={"p": container(rows)}).records
    assert same(direct, client.query("RETURN $p AS p", params={"p": general}).records)
    # Against the rows themselves: ints beyond 64 bits become floats.
    def expected(v):
        if type(v) is int and not -2**63 <= v < 2**63:
            return float(v)
        if isinstance(v, dict):
            return {str(k): expected(x) for k, x in v.items()}
        if isinstance(v, (list, tuple)):
            return [expected(x) for x in v]
        if isinstance(v, np.integer):
            return int(v)
        return v
    assert same(direct, [[[expected(r) for r in rows]]])


@pytest.mark.parametrize("rows, error, match", [
    ([{"a": 1}, {1: 2}], TypeError, None),
    ([{"a": 1}, {"\ud800": 1}], UnicodeEncodeError, None),
    ([{"a": 1}, {"b": 10**400}], OverflowError, None),
    ([{"a": 1}, {"b": {1, 2}}], TypeError, "'set' has no property kind"),
    ([{"a": 1}, {"b": object()}], TypeError, "'object' has no property kind"),
    ([{"\ud800": 1}, {"b": {1}}], UnicodeEncodeError, None),
    ([{"b": {1}}, {"\ud800": 1}], TypeError, "'set' has no property kind"),
    ([[1], [2, 10**400]], OverflowError, None),
    ([[1], ({1},)], TypeError, "'set' has no property kind"),
    ([{"a": 1}, [object()]], TypeError, "'object' has no property kind"),
])
def test_lists_of_rows_fail_as_on_the_general_road(client, rows, error, match):
    general = [_Dict(r) if type(r) is dict else _List(r) for r in rows]
    for value in (rows, tuple(rows), general):
        with pytest.raises(error, match=match) as raised:
            client.query("CREATE (:Bad)", params={"p": value})
        assert type(raised.value) is error
    assert client.status().nodes == 0


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads /proc/self/statm")
def test_the_memory_of_freed_values_is_used_again(client):
    # Each statement makes and frees 20,000 rows, each a list holding a
    # long text (about 2.5 MB of values); forty statements that kept their
    # rows' memory would hold about 100 MB more.
    rows = [[i, f"a text longer than fourteen bytes {i}"] for i in range(20_000)]
    query = "UNWIND $rows AS r WITH r WHERE r[0] < 0 RETURN count(*) AS c"
    for _ in range(5):
        client.query(query, params={"rows": rows})
    before = _resident_bytes()
    for _ in range(40):
        assert client.query(query, params={"rows": rows}).records == [[0]]
    assert _resident_bytes() - before < 16 << 20
