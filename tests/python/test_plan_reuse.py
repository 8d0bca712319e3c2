"""A statement called again with other parameter values (and so run from the
plan kept from its first call) gives what the same statement with the values
written in as literals gives, before and after the schema changes."""
import pytest

import kestravel


def literal(value):
    """The Cypher literal of a test value."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return "'" + value + "'"
    if isinstance(value, list):
        return "[" + ", ".join(literal(v) for v in value) + "]"
    return repr(value)


def outcome(db, text, params=None):
    try:
        return db.query(text, params=params).records
    except RuntimeError as error:
        return "error: " + str(error)


# (statement reading $v, the values it is called with, in turn)
CASES = [
    ("MATCH (n:P {id: $v}) RETURN n.name ORDER BY n.name", [3, 7, "x", None, 3.0, [1], True, 40]),
    ("MATCH (n:P) WHERE n.id = $v RETURN n.name, n.age", [5, "x", None, 2.0]),
    ("MATCH (n:P) WHERE n.age >= $v RETURN n.id ORDER BY n.id", [5, 2.5, "a", None, 6]),
    ("MATCH (n:P) WHERE n.id IN $v RETURN count(*) AS c", [[1, 2, 99], [], None, ["x", 3]]),
    ("MATCH (n:P) RETURN n.id ORDER BY n.id LIMIT 3", [1, None]),
    ("RETURN $v AS v", [1, "a", None, [1, [2]], 2.5, False]),
    ("UNWIND $v AS x RETURN x ORDER BY x", [[3, 1, 2], None, []]),
]

SCHEMA_STEPS = [
    None,
    "CREATE INDEX FOR (n:P) ON (n.id)",
    "CREATE INDEX FOR (n:P) ON (n.age)",
    "DROP INDEX ON :P(id)",
    "CREATE CONSTRAINT FOR (n:P) REQUIRE n.name IS UNIQUE",
]


@pytest.fixture
def db():
    db = kestravel.KestravelClient.embedded()
    db.query("UNWIND range(1, 40) AS i CREATE (:P {id: i, name: 'p' + toString(i), age: i % 7})")
    db.query("CREATE (:P {id: 'x', name: 'text id'}), (:P {id: 3.0, name: 'float id'})")
    return db


def test_reused_plans_match_the_values_written_in(db):
    for step in SCHEMA_STEPS:
        if step is not None:
            db.query(step)
        for text, values in CASES:
            for value in values + values:
                expected = outcome(db, text.replace("$v", literal(value)))
                assert outcome(db, text, {"v": value}) == expected, (step, text, value)


def test_missing_and_surplus_parameters_keep_their_errors(db):
    text = "MATCH (n:P {id: $v}) RETURN n.name"
    assert outcome(db, text, {"v": 1}) == [["p1"]]
    for params in ({}, {"w": 1}, None):
        assert outcome(db, text, params) == "error: Query error: Runtime error: Unresolved parameter: $v"
    assert outcome(db, text, {"v": 2, "w": 1}) == [["p2"]]


def test_writes_stay_refused_on_the_read_path(db):
    text = "MATCH (n:P {id: $v}) SET n.age = 0 RETURN n.age"
    for _ in range(2):
        with pytest.raises(RuntimeError, match="Read-only query refused"):
            db.query_readonly(text, params={"v": 1})
    assert db.query("MATCH (n:P {id: 1}) RETURN n.age").records == [[1]]
