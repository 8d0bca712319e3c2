"""What the system refuses or reads otherwise, as the README's "What it does
not do" says: each refused statement with the text it raises, each stated
result, and a check that every error text the README quotes is one these
cases meet."""

import pathlib
import re
import time

import pytest

import kestravel

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


@pytest.fixture(scope="module")
def graph():
    """Ada -KNOWS-> Bo -KNOWS-> Cy, a vector index on :V(e) with five
    vectors, and a unique constraint on :U(p)."""
    client = kestravel.KestravelClient.embedded()
    client.query("CREATE (:Person {name: 'Ada'})-[:KNOWS {since: 2010}]->(:Person {name: 'Bo'})"
                 "-[:KNOWS]->(:Person {name: 'Cy'})")
    client.query("CREATE VECTOR INDEX V_e FOR (p:V) ON (p.e) OPTIONS {dimensions: 2, similarity: 'l2'}")
    client.query("UNWIND range(1, 5) AS i CREATE (:V {i: i, e: [toFloat(i), 0.0]})")
    client.query("CREATE CONSTRAINT FOR (u:U) REQUIRE u.p IS UNIQUE")
    return client


def nested_exists(depth):
    """A WHERE holding `depth` EXISTS subqueries, each inside the last."""
    text = "(n)-->()"
    for _ in range(depth):
        text = f"EXISTS {{ MATCH (n) WHERE {text} }}"
    return f"MATCH (n) WHERE {text} RETURN n"


# (statement, text the error holds). The README quotes these texts.
REFUSED = [
    ("CALL { MATCH (n) RETURN n } RETURN n",
     "Planning error: Unsupported feature: CALL { ... } subqueries"),
    ("MATCH (n) WHERE EXISTS { OPTIONAL MATCH (n)-->(m) } RETURN n",
     "Unsupported feature: OPTIONAL MATCH inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) MATCH (m)-->() RETURN m } RETURN n",
     "Unsupported feature: more than one MATCH clause inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) MATCH (m)-->() } RETURN n",
     "Unsupported feature: more than one MATCH clause inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WITH m RETURN m } RETURN n",
     "Unsupported feature: WITH inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { UNWIND [1] AS x MATCH (n) } RETURN n",
     "Unsupported feature: UNWIND inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) UNWIND [1] AS x RETURN x } RETURN n",
     "Unsupported feature: UNWIND inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) CALL db.labels() YIELD label RETURN label } RETURN n",
     "Unsupported feature: CALL inside EXISTS { ... }"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m LIMIT 1 } RETURN n",
     "Unsupported feature: SKIP or LIMIT inside EXISTS { ... }"),
    ("MATCH (n) RETURN n.name, EXISTS { MATCH (n)-->(m) RETURN count(*) AS c } AS e",
     "Unsupported feature: a RETURN that aggregates without grouping keys inside EXISTS { ... }"),
    ("CALL db.labels() YIELD label AS t SET t.p = 1",
     "Semantic error: SET t.p = 1 needs a node or a relationship, but t is a plain value"),
    ("MATCH (a) WITH collect(a) + [1] AS l UNWIND l AS n MATCH (n) RETURN count(*)",
     "Type error: n is not a node"),
    ("MATCH ()-[r]->() WITH collect(r) + [1] AS l UNWIND l AS r MATCH ()-[r]->() RETURN count(*)",
     "Type error: r is not a relationship"),
    ("WITH [[1]] AS l UNWIND l AS r MATCH ()-[r*]->() RETURN count(*)",
     "Type error: r is not a list of relationships"),
    ("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) CREATE (:X) } RETURN n",
     "Unsupported feature: an updating clause inside EXISTS { ... }"),
    ("MATCH (n:V) WHERE EXISTS { MATCH (n) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 2) } RETURN n",
     "Unsupported feature: SEARCH inside EXISTS { ... }"),
    ("MATCH (a:Person), (b:Person) RETURN shortestPath((a)-[*]-(b)) AS p",
     "Semantic error: Unknown function: shortestPath"),
    ("MATCH p = shortestPath((a:Person {name: 'Ada'})-[:KNOWS]->(b)-[:KNOWS]->(c)) RETURN p",
     "Planning error: Unsupported feature: shortestPath over more than one relationship"),
    ("MATCH p = shortestPath((a:Person {name: 'Ada'})-[:KNOWS* {since: 2010}]->(c:Person)) RETURN p",
     "Planning error: Unsupported feature: relationship properties in shortestPath"),
    ("MATCH p = shortestPath((a:Person {name: 'Ada'})-[*2..]->(c:Person)) RETURN p",
     "Planning error: Unsupported feature: shortestPath with a minimum length above 1"),
    ("MATCH p = shortestPath((a:Person {name: 'Ada'})-[*]->(:Person {name: 'Cy'})) RETURN p",
     "Planning error: shortestPath target must have a variable"),
    ("CREATE p = (:A)-[:T]->(:B) RETURN p",
     "Planning error: Unsupported feature: a path variable in CREATE"),
    ("MATCH (n:Person) WHERE EXISTS { MATCH (n)-[r*]->(m) } RETURN n",
     "Runtime error: Unsupported feature: a variable on a variable-length relationship in a pattern expression"),
    ("MATCH (n:Person) RETURN [(n)-[r*]->() | 1] AS x",
     "Runtime error: Unsupported feature: a variable on a variable-length relationship in a pattern expression"),
    ("MATCH (n:Person) WHERE EXISTS { MATCH p = shortestPath((n)-[*]->(m:Person {name: 'Cy'})) } RETURN n",
     "Runtime error: Unsupported feature: shortest paths in a pattern expression"),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 2) "
     "SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 2) RETURN n",
     "Unsupported feature: several SEARCH clauses on one MATCH"),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT $k) RETURN n",
     "Runtime error: Unresolved parameter: $k"),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 1 + 1) RETURN n",
     "Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter"),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX v FOR [1.0, 0.0] LIMIT 2) RETURN n",
     "Planning error: No vector index named v (a vector index is named after its label and property: V_e)"),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR n.e LIMIT 2) RETURN n",
     "Semantic error: SEARCH query vector reads n, which its own MATCH binds: it can read only what the clauses "
     "before the MATCH bind"),
    ("CALL db.index.vector.queryNodes('V', 'x', [1.0, 0.0], 2) YIELD node RETURN node",
     "Runtime error: No vector index on :V(x)"),
    ("DROP INDEX name", "Semantic error: Missing label"),
    ("DROP CONSTRAINT name",
     "Runtime error: Constraint name does not exist: constraints have no names here, and none can be dropped"),
    ("DROP CONSTRAINT name IF EXISTS",
     "Runtime error: Constraint name does not exist: constraints have no names here, and none can be dropped"),
    ("CALL dbms.procedures()", "Planning error: Unknown procedure: dbms.procedures"),
    ("CALL DB.LABELS()", "Planning error: Unknown procedure: DB.LABELS"),
    ("CALL algo.nope()", "Runtime error: Unknown algorithm: algo.nope"),
    ("CALL db.labels() YIELD nope", "Planning error: db.labels() has no field nope; its fields are: label"),
    ("MATCH (n) CALL algo.wcc() YIELD nope RETURN nope",
     "Planning error: algo.wcc() has no field nope; its fields are: node, componentId"),
    ("CREATE VECTOR INDEX d FOR (n:D) ON (n.e) OPTIONS {dimensions: 2, similarity: 'dot'}",
     "Runtime error: Unsupported similarity metric: 'dot' (CREATE VECTOR INDEX takes 'cosine' or 'l2')"),
    ("CALL db.labels() YIELD label AS n MATCH (n) RETURN n",
     "Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node"),
    ("UNWIND [1, 2, 3] AS x RETURN percentileDisc(x, 0.5) AS p", "Semantic error: Unknown function: percentileDisc"),
    ("UNWIND [1, 2, 3] AS x RETURN percentileCont(x, 0.5) AS p", "Semantic error: Unknown function: percentileCont"),
    ("UNWIND [1, 2, 3] AS x RETURN stDev(x) AS s", "Semantic error: Unknown function: stDev"),
    ("UNWIND [1, 2, 3] AS x RETURN stDevP(x) AS s", "Semantic error: Unknown function: stDevP"),
    ("RETURN date() + 1 AS d", "Type error: Add requires numeric or string operands"),
    ("RETURN date() / 1000 AS d", "Type error: Div requires numeric operands"),
    ("RETURN toInteger(date()) AS d", "Type error: Cannot convert to integer"),
    ("RETURN toString(date('2020-01-02')) AS s", "Type error: Cannot convert to string"),
    ("RETURN toString(duration('P1D')) AS s", "Type error: Cannot convert to string"),
    ("MATCH (a:K {i: 0}) MATCH p = (a)-[*..8]->() RETURN count(*) AS c",
     "Runtime error: Path search exceeded 1000000 pending paths; bound the pattern's length or make it "
     "more selective"),
    ("MATCH (a:K {i: 0}) RETURN size([(a)-[*6]->(z) | 1]) AS s",
     "Runtime error: Pattern expressions too costly: more than … search steps for one row"),
    ("MATCH (n:Person) RETURN (n)-->() AS x",
     "Semantic error: A pattern can only be used as a predicate (in WHERE, or under NOT, AND, OR or XOR); write "
     "EXISTS { ... } for whether it matches, or a pattern comprehension for its matches"),
    ("MATCH (n:Person) WHERE (n)-[r]->(m) RETURN n",
     "Semantic error: Variable `r` not defined: a pattern used as a predicate cannot introduce new variables "
     "(EXISTS { MATCH ... } can)"),
    ("UNWIND [1, 2] AS x RETURN [y IN [x] | count(*)] AS l",
     "Semantic error: Aggregation expressions are not allowed inside a list comprehension: count(*)"),
    ("MATCH (a:Person)-->(b:Person) RETURN size(a.name) + size(b.name), size(a.name) + size(b.name) + count(*)",
     "Semantic error: Expression size(a.name) + size(b.name) + count(*) mixes an aggregate with `a`, which is not "
     "a grouping key"),
    ("MATCH (a:Person)-->(b:Person) RETURN size(a.name) + size(b.name), count(*) AS c "
     "ORDER BY size(a.name) + size(b.name) + count(*)",
     "Semantic error: Expression size(a.name) + size(b.name) + count(*) mixes an aggregate with `a`, which is not "
     "a grouping key"),
    ("MATCH (n:Person) CALL db.labels() YIELD label AS n RETURN n", "Semantic error: Variable `n` already declared"),
    ("RETURN sum() AS s", "Semantic error: sum() takes 1 argument, got 0"),
    ("UNWIND [1, 2] AS x RETURN count(DISTINCT) AS c", "Semantic error: count() takes 1 argument, got 0"),
    ("MATCH (n:Person) DELETE n.name", "Semantic error: DELETE requires a node, relationship or path: n.name"),
    ("RETURN round(3.14159, 2) AS r", "Semantic error: round() takes 1 argument, got 2"),
    (" ".join(["UNWIND [1] AS x"] * 1001) + " RETURN 1",
     "Semantic error: Statement too large: more than 1000 clauses"),
    (nested_exists(65), "Semantic error: Subqueries nested too deeply (more than 64 levels)"),
    ("RETURN " + "[" * 1001 + "1" + "]" * 1001 + " AS v",
     "Semantic error: Expression nested too deeply (more than 1000 levels)"),
    ("RETURN reduce(acc = 1, i IN range(1, 128) | [acc]) AS v",
     "Runtime error: List or map nested too deeply (more than 127 levels)"),
    ("RETURN size(range(1, 10000001)) AS s", "Runtime error: range() would build more than 10000000 elements"),
    ("UNWIND range(10000000, 0, -1) AS x RETURN count(x) AS c",
     "Runtime error: range() would build more than 10000000 elements"),
    ("MATCH " + ", ".join("()" + "-->()" * 900 for _ in range(3)) + " RETURN 1 AS one",
     "Semantic error: Statement too large: more than 2500 clauses, patterns and relationships together outside "
     "CREATE"),
]

# Functions a user may reach for that do not exist (the README names them).
MISSING_FUNCTIONS = [
    "pi()", "e()", "log10(1)", "sin(1)", "cos(1)", "tan(1)", "asin(1)", "acos(1)", "atan(1)", "atan2(1, 1)",
    "degrees(1)", "radians(1)", "isNaN(1.0)", "isEmpty([])", "nullIf(1, 1)", "valueType(1)", "elementId(1)",
    "lower('a')", "upper('a')", "btrim('a')", "normalize('a')", "char_length('a')", "toIntegerOrNull('a')",
    "toFloatOrNull('a')", "toBooleanOrNull('a')", "toStringOrNull(1)", "toIntegerList([1])",
    "toFloatList([1])", "toStringList([1])", "toBooleanList([true])", "point({x: 1, y: 2})",
    "distance(1, 2)", "date.truncate('month', date())", "datetime.fromepochmillis(0)",
    "duration.inDays(date(), date())",
]

# (statement, line:column where reading stops): what the grammar does not
# take, each stopping at the construct the README names.
PARSE_ERRORS = [
    ("MATCH (n) RETURN count { (n)-->() } AS c", "1:24"),
    ("MATCH (n) WHERE exists(n.name) RETURN n", "1:17"),
    ("MATCH (n) WHERE exists((n)-->()) RETURN n", "1:17"),
    ("MATCH (n) FOREACH (x IN [1] | MERGE (:T {v: x}))", "1:31"),
    ("MATCH (n) FOREACH (x IN [1] | FOREACH (y IN [x] | CREATE (:T {v: y})))", "1:31"),
    ("MATCH (n) FOREACH (x IN [1] | CALL db.labels())", "1:31"),
    ("OPTIONAL CALL db.labels() YIELD label RETURN label", "1:10"),
    ("MATCH (a:Person) CALL { WITH a SET a.z = 1 } IN TRANSACTIONS", "1:46"),
    ("LOAD CSV FROM 'file:///x.csv' AS row RETURN row", "1:1"),
    ("USE other MATCH (n) RETURN n", "1:1"),
    ("BEGIN", "1:1"),
    ("MATCH (a) USING INDEX a:Person(name) RETURN a", "1:11"),
    ("MATCH (n) RETURN n {.name} AS m", "1:20"),
    ("MATCH (n:Person|V) RETURN n", "1:16"),
    ("MATCH (n:!Person) RETURN n", "1:10"),
    ("MATCH (n) WHERE n:Person|V RETURN n", "1:25"),
    ("MATCH (n) SET n:$('X')", "1:17"),
    ("MATCH (n) SET n['y'] = 1", "1:16"),
    ("MATCH p = (a)-[:KNOWS]->{1,3}(b) RETURN p", "1:25"),
    ("RETURN filter(x IN [1, 2] WHERE x > 1) AS f", "1:27"),
    ("RETURN extract(x IN [1, 2] | x) AS f", "1:28"),
    ("RETURN trim(BOTH 'x' FROM 'xax') AS t", "1:18"),
    ("MATCH (n) RETURN n.name ORDER BY n.name DESC NULLS LAST", "1:46"),
    ("MATCH (n) RETURN n.name OFFSET 1", "1:25"),
    ("MATCH (n) WHERE n.name IS :: STRING RETURN n", "1:27"),
    ("MATCH (n) RETURN [p = shortestPath((n)-[*]->(m)) | 1] AS x", "1:50"),
    ("CREATE INDEX FOR ()-[r:T]-() ON (r.p)", "1:19"),
    ("CREATE FULLTEXT INDEX f FOR (n:A) ON EACH [n.p]", "1:8"),
    ("CREATE TEXT INDEX FOR (n:A) ON (n.p)", "1:8"),
    ("CREATE RANGE INDEX FOR (n:A) ON (n.p)", "1:8"),
    ("CREATE POINT INDEX FOR (n:A) ON (n.p)", "1:8"),
    ("CREATE CONSTRAINT FOR (n:A) REQUIRE (n.p, n.q) IS UNIQUE", "1:41"),
    ("CREATE CONSTRAINT FOR (n:A) REQUIRE n.p IS NODE KEY", "1:44"),
    ("CREATE CONSTRAINT FOR ()-[r:T]-() REQUIRE r.p IS UNIQUE", "1:24"),
    ("SHOW PROCEDURES", "1:6"),
    ("SHOW FUNCTIONS", "1:6"),
    ("SHOW INDEXES YIELD *", "1:14"),
    ("SHOW INDEXES WHERE label = 'A'", "1:14"),
    ("CALL db.labels() YIELD * RETURN label", "1:26"),
    ("CREATE VECTOR INDEX i FOR (n:L) ON (n.e)", "1:41"),
    ("MATCH (n) CALL db.labels() YIELD * RETURN label", "1:34"),
]


@pytest.fixture(scope="module")
def dense():
    """Twenty nodes, each with a relationship to every other."""
    client = kestravel.KestravelClient.embedded()
    client.query("UNWIND range(0, 19) AS i CREATE (:K {i: i})")
    client.query("MATCH (a:K), (b:K) WHERE a <> b CREATE (a)-[:E]->(b)")
    return client


def error_of(call):
    with pytest.raises(RuntimeError) as raised:
        call()
    return str(raised.value)


def holds(message, text):
    """Whether the message holds the text, each … standing for any run."""
    pattern = ".*?".join(re.escape(part) for part in text.split("…"))
    return re.search(pattern, message) is not None


@pytest.mark.parametrize("statement, text", REFUSED, ids=[t[:60] for _, t in REFUSED])
def test_refused(graph, dense, statement, text):
    client = dense if ":K " in statement else graph
    message = error_of(lambda: client.query(statement))
    assert message.startswith("Query error: ")
    assert holds(message, text), message


@pytest.mark.parametrize("call", MISSING_FUNCTIONS)
def test_missing_function(graph, call):
    name = call.split("(")[0]
    message = error_of(lambda: graph.query(f"RETURN {call} AS x"))
    assert message == f"Query error: Semantic error: Unknown function: {name}"


@pytest.mark.parametrize("statement, where", PARSE_ERRORS, ids=[s[:50] for s, _ in PARSE_ERRORS])
def test_not_in_the_grammar(graph, statement, where):
    message = error_of(lambda: graph.query(statement))
    assert message.startswith("Query error: Parse error:"), message
    assert f"--> {where}\n" in message, message


# The neighbours that work, named beside the refusals, and the ways around
# them the README gives.
WORKING = [
    ("MATCH (n:Person) WHERE EXISTS { (n)-->() } RETURN n.name AS name ORDER BY name", [["Ada"], ["Bo"]]),
    ("MATCH (n:Person) WHERE (n)-->() RETURN n.name AS name ORDER BY name", [["Ada"], ["Bo"]]),
    ("MATCH (n:Person) WHERE n.name IS NOT NULL RETURN count(n) AS c", [[3]]),
    ("MATCH (n:Person) RETURN n.name AS name, size([(n)-->(m) | m]) AS c ORDER BY name",
     [["Ada", 1], ["Bo", 1], ["Cy", 0]]),
    ("MATCH (n:Person) OPTIONAL MATCH (n)-->(m) WITH n, count(m) AS c RETURN n.name AS name, c ORDER BY name",
     [["Ada", 1], ["Bo", 1], ["Cy", 0]]),
    ("MATCH (n:Person {name: 'Ada'}) RETURN {name: n.name} AS m", [[{"name": "Ada"}]]),
    ("MATCH (n) WHERE n:Person OR n:V RETURN count(n) AS c", [[8]]),
    ("MATCH (n:Person {name: 'Ada'}) WITH n, 'name' AS k RETURN n[k] AS v", [["Ada"]]),
    ("MATCH (a:Person {name: 'Ada'})-[:KNOWS*1..3]->(b) RETURN count(b) AS c", [[2]]),
    ("MATCH p = shortestPath((a:Person {name: 'Ada'})-[*]-(c:Person {name: 'Cy'})) RETURN length(p) AS l", [[2]]),
    ("MATCH (n:Person {name: 'Ada'}) RETURN [p = (n)-[*]->() | length(relationships(p))] AS l", [[[1, 2]]]),
    ("CALL db.index.vector.queryNodes('V', 'e', $vector, $k) YIELD node, score RETURN node.i AS i, score",
     [[1, 1.0], [2, 0.5]]),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 2) SCORE AS s RETURN n.i AS i, s",
     [[1, 1.0], [2, 0.5]]),
    ("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR $vector LIMIT 2) SCORE AS s RETURN n.i AS i, s",
     [[1, 1.0], [2, 0.5]]),
    ("MATCH (m:V) WHERE m.i IN [1, 5] MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) "
     "RETURN m.i AS m, n.i AS n ORDER BY m", [[1, 1], [5, 5]]),
    ("CALL db.relationshipTypes() YIELD *", [["KNOWS"]]),
    ("CALL db.labels() YIELD label MATCH (n) WHERE label IN labels(n) RETURN label, count(n) AS c ORDER BY label",
     [["Person", 3], ["V", 5]]),
    ("CALL algo.pageRank('Person') YIELD node AS n, score MATCH (n)-->(m) RETURN n.name AS a, m.name AS b "
     "ORDER BY a", [["Ada", "Bo"], ["Bo", "Cy"]]),
    ("MATCH (n:Person) WHERE EXISTS { MATCH (n)-->(m) WHERE (m)-->() } RETURN n.name AS name", [["Ada"]]),
    ("UNWIND [1, 2, 3, 4] AS x RETURN sqrt(avg(x * x) - avg(x) ^ 2) AS sd", [[1.118033988749895]]),
    ("UNWIND [4, 1, 3, 2] AS x WITH x ORDER BY x WITH collect(x) AS xs RETURN xs[(size(xs) - 1) / 2] AS m", [[2]]),
    ("RETURN round(3.14159 * 100) / 100.0 AS r", [[3.14]]),
    ("RETURN substring('abc', 1) AS a, range(1, 9, 4) AS b", [["bc", [1, 5, 9]]]),
    ("MATCH (n:Person) RETURN EXISTS { (n)-->() } AS x", [[True], [True], [False]]),
    ("MATCH (n:Person) WHERE EXISTS { MATCH (n)-[r]->(m) WHERE r.since > 2000 } RETURN n.name AS name", [["Ada"]]),
    ("UNWIND [1, 2] AS x WITH collect(x) AS xs RETURN [y IN xs | y * 2] AS l", [[[2, 4]]]),
    ("MATCH (a:Person)-->(b:Person) WITH size(a.name) + size(b.name) AS s, count(*) AS c RETURN s, s + c AS t "
     "ORDER BY s", [[4, 5], [5, 6]]),
    ("UNWIND [3, 2.5, 1, 0.5] AS x RETURN x ORDER BY toFloat(x)", [[0.5], [1], [2.5], [3]]),
]


@pytest.mark.parametrize("statement, rows", WORKING, ids=[s[:50] for s, _ in WORKING])
def test_what_works_instead(graph, statement, rows):
    result = graph.query(statement, params={"vector": [1.0, 0.0], "k": 2})
    assert result.records == rows


def test_an_unknown_yield_field_is_refused_on_an_empty_graph():
    client = kestravel.KestravelClient.embedded()
    assert client.query("CALL db.labels() YIELD label RETURN label").records == []
    message = error_of(lambda: client.query("CALL db.labels() YIELD nope RETURN nope"))
    assert message == "Query error: Planning error: db.labels() has no field nope; its fields are: label"


def vector_indexes(client):
    """SHOW VECTOR INDEXES as {name: (dimensions, similarity)}."""
    rows = client.query("SHOW VECTOR INDEXES").records
    return {row[0]: (row[3], row[4]) for row in rows}


def test_create_vector_index_reads_two_options_and_ignores_the_rest():
    client = kestravel.KestravelClient.embedded()
    for label, options in [("A", "{dimension: 3}"), ("B", "{dimensions: '3'}"), ("C", "{dimensions: 3, similarity: 7}"),
                           ("E", "{dimensions: 3, similarity: 'L2', metric: 'dot'}"), ("F", "{}")]:
        client.query(f"CREATE VECTOR INDEX i FOR (n:{label}) ON (n.e) OPTIONS {options}")
    assert vector_indexes(client) == {"A_e": (1536, "Cosine"), "B_e": (1536, "Cosine"), "C_e": (3, "Cosine"),
                                      "E_e": (3, "L2"), "F_e": (1536, "Cosine")}
    # The statement refuses what the method takes.
    for similarity in ["dot", "inner_product"]:
        message = error_of(lambda: client.query(
            f"CREATE VECTOR INDEX i FOR (n:G) ON (n.e) OPTIONS {{dimensions: 3, similarity: '{similarity}'}}"))
        assert message == (f"Query error: Runtime error: Unsupported similarity metric: '{similarity}' "
                           "(CREATE VECTOR INDEX takes 'cosine' or 'l2')")
    for metric in ["cosine", "l2", "dot", "inner_product"]:
        client.create_vector_index("M" + metric, "e", 3, metric)
    assert vector_indexes(client)["Mdot_e"] == (3, "InnerProduct")
    with pytest.raises(ValueError, match="unknown metric 'L2'"):
        client.create_vector_index("N", "e", 3, "L2")


def test_a_vector_index_statement_needs_its_options_and_show_names_each_similarity():
    """As the README says beside its vector search example: OPTIONS cannot
    be left out, OPTIONS {} takes the defaults, and SHOW VECTOR INDEXES
    names each similarity 'Cosine', 'L2' or 'InnerProduct'."""
    readme = re.sub(r"\s+", " ", README.read_text(encoding="utf-8"))
    assert ("CREATE VECTOR INDEX must have its OPTIONS: `OPTIONS {}` takes the defaults (1,536 dimensions, cosine), "
            "and without OPTIONS the statement is a parse error.") in readme
    assert ("SHOW VECTOR INDEXES lists each index's `name` (`Label_property`), `label`, `property`, `dimensions`, "
            "`similarity`, `vectors` (how many it holds) and `type` (`'VECTOR'`); the similarity is one of "
            "`'Cosine'`, `'L2'` and `'InnerProduct'`, the last for an index `client.create_vector_index` made with `\"dot\"` or "
            "`\"inner_product\"`") in readme
    client = kestravel.KestravelClient.embedded()
    message = error_of(lambda: client.query("CREATE VECTOR INDEX i FOR (n:L) ON (n.e)"))
    assert message.startswith("Query error: Parse error:") and "--> 1:41\n" in message, message
    client.query("CREATE VECTOR INDEX i FOR (n:L) ON (n.e) OPTIONS {}")
    client.query("CREATE VECTOR INDEX i FOR (n:K) ON (n.e) OPTIONS {dimensions: 2, similarity: 'l2'}")
    client.query("CREATE (:K {e: [1.0, 0.0]}), (:K {e: [0.0, 1.0]}), (:K {e: [1.0]})")
    for metric in ["cosine", "l2", "dot", "inner_product"]:
        client.create_vector_index("M" + metric, "e", 3, metric)
    result = client.query("SHOW VECTOR INDEXES")
    assert result.columns == ["name", "label", "property", "dimensions", "similarity", "vectors", "type"]
    assert {row[6] for row in result.records} == {"VECTOR"}
    assert sorted(row[:6] for row in result.records) == [
        ["K_e", "K", "e", 2, "L2", 2], ["L_e", "L", "e", 1536, "Cosine", 0],
        ["Mcosine_e", "Mcosine", "e", 3, "Cosine", 0], ["Mdot_e", "Mdot", "e", 3, "InnerProduct", 0],
        ["Minner_product_e", "Minner_product", "e", 3, "InnerProduct", 0], ["Ml2_e", "Ml2", "e", 3, "L2", 0]]


def test_the_size_limits_name_the_bound_of_range(graph):
    """The README's size limits say how many elements range() builds, on both
    sides of the bound."""
    limits = re.sub(r"\s+", " ", README.read_text(encoding="utf-8").split("\n### Time and size limits\n")[1])
    assert "`range()` builds at most 10,000,000 elements" in limits
    assert graph.query("RETURN size(range(1, 10000000)) AS s").records == [[10000000]]
    message = error_of(lambda: graph.query("RETURN size(range(1, 10000001)) AS s"))
    assert message == "Query error: Runtime error: range() would build more than 10000000 elements"


def test_only_the_statement_indexes_the_vectors_nodes_already_hold():
    client = kestravel.KestravelClient.embedded()
    client.query("CREATE (:P {e: [1.0, 0.0]}), (:P {e: [0.0, 1.0]}), (:Q {e: [1.0, 0.0]}), (:Q {e: [0.0, 1.0]})")
    client.create_vector_index("P", "e", 2, "cosine")
    client.query("CREATE VECTOR INDEX q FOR (n:Q) ON (n.e) OPTIONS {dimensions: 2}")
    assert client.vector_search("P", "e", [1.0, 0.0], 5) == []
    assert [n for n, _ in client.vector_search("Q", "e", [1.0, 0.0], 5)] == [3, 4]
    # A later write of the property adds that node's; add_vector adds one.
    client.query("MATCH (n:P) WHERE n.e[0] = 1.0 SET n.e = [1.0, 0.0]")
    assert [n for n, _ in client.vector_search("P", "e", [1.0, 0.0], 5)] == [1]
    client.add_vector("P", "e", 2, [0.0, 1.0])
    assert [n for n, _ in client.vector_search("P", "e", [1.0, 0.0], 5)] == [1, 2]


def test_setup_calls_sudo_apt_get_when_not_root():
    setup = (README.parent / "scripts" / "setup").read_text()
    assert 'if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi' in setup
    assert "$SUDO apt-get install" in setup
    assert "through `sudo` when it is not run as root" in re.sub(r"\s+", " ", README.read_text())


def test_a_write_path_workaround(client):
    # FOREACH cannot hold MERGE: UNWIND can; nor can CREATE name a path:
    # MATCH it after.
    graph = client
    graph.query("UNWIND [1, 2, 1] AS x MERGE (:M {v: x})")
    assert graph.query("MATCH (m:M) RETURN m.v AS v ORDER BY v").records == [[1], [2]]
    [[length]] = graph.query("CREATE (a:Q)-[r:T]->(b:Q) WITH a, r, b MATCH p = (a)-[r]->(b) "
                             "RETURN length(p) AS l").records
    assert length == 1


def test_a_call_without_yield_repeats_the_rows_before_it(graph):
    result = graph.query("UNWIND [1, 2] AS x CALL db.labels() RETURN x")
    labels = len(graph.query("CALL db.labels()").records)
    assert result.columns == ["x"]
    assert sorted(result.records) == [[1]] * labels + [[2]] * labels


def test_a_where_on_a_shortest_path_filters_the_path_found():
    client = kestravel.KestravelClient.embedded()
    client.query("CREATE (a:P {n: 'a'})-[:R {w: 1}]->(c:P {n: 'c'}), (a)-[:R {w: 2}]->(:P {n: 'b'})-[:R {w: 2}]->(c)")
    shortest = ("MATCH p = shortestPath((a:P {n: 'a'})-[*]->(c:P {n: 'c'})) "
                "WHERE all(r IN relationships(p) WHERE r.w = 2) RETURN length(p) AS l")
    assert client.query(shortest).records == []
    longer = ("MATCH p = (a:P {n: 'a'})-[*..10]->(c:P {n: 'c'}) WHERE all(r IN relationships(p) WHERE r.w = 2) "
              "RETURN length(p) AS l ORDER BY l LIMIT 1")
    assert client.query(longer).records == [[2]]


def test_indexes_are_on_one_property_and_constraints_only_unique():
    client = kestravel.KestravelClient.embedded()
    client.query("CREATE INDEX FOR (n:L) ON (n.a, n.b)")
    assert sorted(client.query("SHOW INDEXES").records) == [["L", "a", "BTREE"], ["L", "b", "BTREE"]]
    client.query("CREATE CONSTRAINT c FOR (n:C) REQUIRE n.p IS NOT NULL")
    assert client.query("SHOW CONSTRAINTS").records == [["C", "p", "UNIQUE"]]
    client.query("CREATE (:C)")  # the property need not be there
    message = error_of(lambda: client.query("CREATE (:C {p: 1}), (:C {p: 1})"))
    assert "Constraint violation" in message
    # The index beside the constraint drops; the constraint stays.
    client.query("DROP INDEX ON :C(p)")
    assert client.query("SHOW CONSTRAINTS").records == [["C", "p", "UNIQUE"]]
    assert "Constraint violation" in error_of(lambda: client.query("CREATE (:C {p: 2}), (:C {p: 2})"))
    # A vector index is named after its label and property.
    client.query("CREATE VECTOR INDEX anything FOR (p:V) ON (p.e) OPTIONS {dimensions: 2}")
    [[name, *_]] = client.query("SHOW VECTOR INDEXES").records
    assert name == "V_e"


def test_one_temporal_kind_in_milliseconds(graph):
    before = time.time() * 1000
    [[date, datetime_, local, time_of_day]] = graph.query(
        "RETURN date() AS d, datetime() AS t, localdatetime() AS l, time() AS h").records
    after = time.time() * 1000
    for instant in (date, datetime_, local):
        assert type(instant) is int
        # The instant of the call (to the millisecond), not today's midnight.
        assert before - 1 <= instant <= after + 1
    assert 0 <= time_of_day < 86_400_000
    assert graph.query("RETURN date('2020-01-02') AS d").records == [[1577923200000]]
    assert graph.query("RETURN datetime('2020-01-02T03:04:05+02:00') AS d").records == [[1577927045000]]
    assert graph.query("RETURN date('2020-01-02') = 1577923200000 AS e, "
                       "date('2020-01-02') < 1577923200001 AS l").records == [[True, False]]
    components = ("RETURN date('2024-01-15').year AS y, date('2024-01-15').month AS m, "
                  "date('2024-01-15').epochMillis AS e, duration('P1D').days AS d")
    assert graph.query(components).records == [[None, None, None, None]]
    assert graph.query("RETURN duration('P1D') AS d").records == [[{"days": 1, "months": 0, "nanos": 0, "seconds": 0}]]
    assert graph.query("RETURN date('2020-01-02') - date('2020-01-01') AS d").records == [
        [{"days": 1, "months": 0, "nanos": 0, "seconds": 0}]]
    assert graph.query("RETURN date('2020-01-01') + duration('P1D') AS d").records == [[1577923200000]]


def test_comparing_and_ordering_across_kinds(graph):
    assert graph.query("RETURN 1 < 'a' AS x, 1 = 1.0 AS y").records == [[True, True]]
    rows = graph.query("UNWIND [3, 2.5, 1, 0.5] AS x RETURN x ORDER BY x").records
    assert rows == [[1], [3], [0.5], [2.5]]
    mixed = "UNWIND [{a: 1}, [1], date('2020-01-02'), 'a', 1, true, null] AS x RETURN x ORDER BY x"
    assert graph.query(mixed).records == [[None], [True], [1], ["a"], [1577923200000], [[1]], [{"a": 1}]]
    assert graph.query("UNWIND [1, 1.0] AS x RETURN DISTINCT x").records == [[1], [1.0]]
    assert graph.query("UNWIND [3, 2.5, 1, 0.5] AS x RETURN min(x) AS a, max(x) AS b").records == [[0.5, 3]]
    quantifiers = ("RETURN any(x IN [null, 2] WHERE x = 1) AS a, all(x IN [null, 1] WHERE x = 1) AS b, "
                   "none(x IN [null, 2] WHERE x = 1) AS c, single(x IN [null, 1] WHERE x = 1) AS d")
    assert graph.query(quantifiers).records == [[False, False, True, True]]


def test_power_groups_from_the_right_and_only_orderings_chain(graph):
    statement = ("RETURN 2 ^ 3 ^ 2 AS a, (2 ^ 3) ^ 2 AS b, 1 < 2 = 2 AS c, 1 < 2 AND 2 = 2 AS d, "
                 "1 = 1 = 1 AS e, 1 < 2 < 3 AS f, 3 < 2 < 1 AS g")
    assert graph.query(statement).records == [[512.0, 64.0, False, True, False, True, False]]


# (statement, the names of its columns), none aliased.
UNALIASED = [
    ("MATCH (n:Person) RETURN count(*)", ["count()"]),
    ("MATCH (n:Person) RETURN n, n.name, n:Person, labels(n), avg(size(n.name)), n.name + '!'",
     ["n", "n.name", "n:Person", "labels(n)", "avg(?)", "col_5"]),
    ("RETURN count(*), 1 + 1", ["col_0", "col_1"]),
    ("UNWIND [1] AS x RETURN x, toString(x)", ["x", "col_1"]),
    ("CALL db.labels() YIELD label RETURN count(*)", ["count()"]),
]


@pytest.mark.parametrize("statement, columns", UNALIASED, ids=[s for s, _ in UNALIASED])
def test_unaliased_columns_are_named_as_the_readme_says(graph, statement, columns):
    assert graph.query(statement).columns == columns


def test_the_mock_procedures_echo_their_arguments(graph):
    calls = {"CALL test.x(5)": (["out"], [[5]]),
             "CALL test.x(1, 'a')": (["city", "country_code"], [[1, "a"]]),
             "CALL test.labels()": (["label"], [[None]]),
             "CALL test.donothing()": (["out"], [])}
    for statement, expected in calls.items():
        result = graph.query(statement)
        assert (result.columns, result.records) == expected, statement
    # Its neighbour in upper case is unknown, as every other name.
    assert error_of(lambda: graph.query("CALL TEST.x(5)")) == "Query error: Planning error: Unknown procedure: TEST.x"


def test_a_search_limit_parameter_is_an_integer(graph):
    statement = "MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT $k) RETURN n.i AS i"
    assert graph.query(statement, params={"k": 1}).records == [[1]]
    for k in (2.5, "2"):
        assert error_of(lambda: graph.query(statement, params={"k": k})) == (
            "Query error: Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter")


def test_a_vector_of_another_length_is_stored_but_not_indexed(client):
    client.query("CREATE VECTOR INDEX w_e FOR (p:W) ON (p.e) OPTIONS {dimensions: 3, similarity: 'cosine'}")
    client.query("CREATE (:W {n: 'right', e: [0.1, 0.9, 0.0]}), (:W {n: 'short', e: [0.1, 0.9]}), "
                 "(:W {n: 'text', e: 'x'})")
    assert client.query("MATCH (w:W) RETURN w.n AS n, w.e AS e ORDER BY n").records == [
        ["right", [0.1, 0.9, 0.0]], ["short", [0.1, 0.9]], ["text", "x"]]
    search = ("CALL db.index.vector.queryNodes('W', 'e', [0.1, 0.9, 0.0], 10) YIELD node "
              "RETURN node.n AS n ORDER BY n")
    assert client.query(search).records == [["right"]]
    [[short]] = client.query("MATCH (w:W {n: 'short'}) RETURN id(w) AS i").records
    assert error_of(lambda: client.add_vector("W", "e", short, [0.1, 0.9])) == (
        "Vector error: Dimension mismatch: expected 3, got 2")
    # Given a vector of the right length, the node is found.
    client.query("MATCH (w:W {n: 'short'}) SET w.e = [0.2, 0.8, 0.1]")
    assert client.query(search).records == [["right"], ["short"]]


def test_the_writing_procedure_is_refused_read_only(graph):
    statement = ("CALL algo.or.solve({label: 'Plant', property: 'x', cost_property: 'cost', budget: 10.0}) "
                 "YIELD fitness RETURN fitness")
    message = error_of(lambda: graph.query_readonly(statement))
    assert message == "Query error: Runtime error: Read-only query refused: the statement changes the graph"


def test_one_graph_embedded(graph):
    expected = "Query error: Graph 'other' not found: the embedded client has only the graph 'default'"
    assert error_of(lambda: graph.query("RETURN 1 AS x", graph="other")) == expected


def test_remote_mode_has_no_algorithm_or_vector_methods(remote):
    expected = "Algorithm methods are only available in embedded mode. Use KestravelClient.embedded()."
    for call in (remote.wcc, lambda: remote.vector_search("V", "e", [1.0, 0.0], 1)):
        assert error_of(call) == expected


PROFILE_OF_A_WRITE = ("Query error: profile() takes statements that only read; this one changes the graph "
                      "(explain() shows its plan, query() runs it)")


def test_plans_of_unions_and_writes():
    client = kestravel.KestravelClient.embedded()
    [[plan]] = client.profile("RETURN 1 AS a UNION RETURN 2 AS a").records
    assert plan.count("Project") == 1 and "Integer(1)" in plan and "Integer(2)" not in plan
    message = error_of(lambda: client.profile("CREATE (:X) RETURN 1 AS a"))
    assert message == PROFILE_OF_A_WRITE
    assert client.query("MATCH (x:X) RETURN count(x) AS c").records == [[0]]
    [[plan]] = client.explain("CREATE (:X) RETURN 1 AS a").records
    assert plan.startswith("Project")
    result = client.query("PROFILE CREATE (:X) RETURN 1 AS a")
    assert (result.columns, result.records) == (["a"], [[1]])


# Quoted in the README but not run here: the read path's 45 seconds (its
# text is checked against the README by tests/cpp/engine/readme_quotes_test.cpp,
# which can move a clock), and the refusal of a statement deeper than the
# thread's stack holds.
NOT_RUN = {"Runtime error: Query timed out",
           # Met on threads with small stacks: test_stack_limits.py.
           "Statement nested too deeply for this thread's stack (the … was … levels deep with less than 64 KB left of "
           "the thread's … KB): nest it less deeply, or run it on a thread with a larger stack",
           # A ValueError of the parameter's conversion: test_values.py.
           "a parameter value nests lists and dicts deeper than 127 levels"}


def readme_section():
    text = README.read_text(encoding="utf-8")
    start = text.index("\n## What it does not do\n")
    end = text.find("\n## ", start + 1)
    return text[start:] if end < 0 else text[start:end]


def quoted_texts(section):
    """The double-quoted texts of the section outside code spans, each on
    one line."""
    prose = re.sub(r"`[^`]*`", "", section)
    return [re.sub(r"\s+", " ", q).strip() for q in re.findall(r'"([^"]*)"', prose)]


def test_every_error_the_readme_quotes_is_met():
    tested = [text for _, text in REFUSED]
    tested += [
        "Semantic error: Unknown function: percentileDisc",
        "Runtime error: Read-only query refused: the statement changes the graph",
        "Graph 'other' not found: the embedded client has only the graph 'default'",
        "Algorithm methods are only available in embedded mode. Use KestravelClient.embedded().",
        PROFILE_OF_A_WRITE.removeprefix("Query error: "),
        "Vector error: Dimension mismatch: expected 3, got 2",
    ]
    quotes = quoted_texts(readme_section())
    assert len(quotes) >= 30
    unmet = [q for q in quotes if q not in NOT_RUN and not any(holds(t, q) for t in tested)]
    assert unmet == []


def test_every_missing_function_is_named_in_the_readme():
    section = readme_section()
    for call in MISSING_FUNCTIONS + ["percentileDisc(x, 0.5)", "percentileCont(x, 0.5)", "stDev(x)", "stDevP(x)"]:
        name = call.split("(")[0]
        assert f"`{name}`" in section or name.endswith(("OrNull", "List", "inDays")), name


def test_the_libraries_and_their_folders_are_as_the_readme_says():
    """The README names each static library of src/CMakeLists.txt with the
    folders it is built from, and no other."""
    cmake = (README.parent / "src" / "CMakeLists.txt").read_text(encoding="utf-8")
    libraries = {name: dirs.split() for name, dirs in
                 re.findall(r"kestravel_library\((\w+)\s+DIRS\s+([\w/ ]+?)\s*(?:DEPS|\))", cmake)}
    assert len(libraries) >= 8
    text = README.read_text(encoding="utf-8")
    start = text.index("\n## Where things are\n")
    paragraph = re.sub(r"\s+", " ", text[start:text.index("\n\n- ", start)])
    words = {1: "One", 2: "Two", 3: "Three", 4: "Four", 5: "Five", 6: "Six", 7: "Seven", 8: "Eight", 9: "Nine",
             10: "Ten"}
    assert f"{words[len(libraries)]} static libraries" in paragraph
    # "`name` from `a/` (with `b/`), `c/` and `d/`;": the folders up to the
    # next library's name.
    named = re.findall(r"`(kestravel_\w+)` from (.*?)(?=; `kestravel_|\. The folders)", paragraph)
    said = {name: sorted(f.removeprefix("src/").rstrip("/") for f in re.findall(r"`([\w/]+/)`", folders))
            for name, folders in named}
    assert said == {name: sorted(dirs) for name, dirs in libraries.items()}

