"""Queries, scripts, EXPLAIN, PROFILE, status, schema and graph deletion in
embedded mode."""
import threading
import time

import pytest


def test_query_creates_and_matches(client):
    created = client.query("CREATE (p:Person {name: 'Alice'}) RETURN p.name AS name")
    assert created.records == [["Alice"]]
    result = client.query("MATCH (p:Person) RETURN p.name AS name")
    assert result.columns == ["name"] and result.records == [["Alice"]]


def test_query_with_params(client):
    client.query("CREATE (:P {n: $n, tags: $tags})", params={"n": 7, "tags": ["a"]})
    assert client.query("MATCH (p:P) RETURN p.n, p.tags").records == [[7, ["a"]]]


def test_an_empty_params_dict_takes_the_parameter_path(client):
    assert client.query("RETURN 1 AS x", params={}).records == [[1]]
    with pytest.raises(RuntimeError, match="^Query error: "):
        client.query("RETURN $missing AS x", params={})


def test_query_errors_raise_runtime_error_with_the_full_text(client):
    with pytest.raises(RuntimeError) as error:
        client.query("MATCH (n RETURN n")
    assert str(error.value).startswith("Query error: Parse error: ")
    client.query("CREATE (:Still {ok: true})")  # the client stays usable
    assert len(client.query("MATCH (n:Still) RETURN n")) == 1


def test_a_statement_refused_as_invalid_writes_nothing(client):
    with pytest.raises(RuntimeError) as error:
        client.query("CREATE (:Made) WITH 1 AS x MATCH (x) RETURN x")
    assert str(error.value) == (
        "Query error: Semantic error: Variable `x` is already bound to a plain value and cannot be used as a node"
    )
    assert len(client.query("MATCH (n:Made) RETURN n")) == 0


def test_query_readonly_refuses_writes(client):
    with pytest.raises(RuntimeError, match="^Query error: Runtime error: Read-only query refused"):
        client.query_readonly("CREATE (:X)")
    assert client.status().nodes == 0
    client.query("CREATE (:X)")
    assert client.query_readonly("MATCH (x:X) RETURN count(x) AS c").records == [[1]]


def test_query_readonly_with_params_still_never_writes(client):
    with pytest.raises(RuntimeError, match="^Query error: Runtime error: Read-only query refused"):
        client.query_readonly("CREATE (:X {v: $v})", params={"v": 1})
    assert client.status().nodes == 0
    client.query("CREATE (:X {v: 1})")
    assert client.query_readonly("MATCH (x:X) WHERE x.v = $v RETURN x.v", params={"v": 1}).records == [[1]]


def test_explain_and_profile(client):
    client.query("CREATE (:A {v: 1})")
    plan = client.explain("MATCH (a:A) RETURN a")
    assert plan.columns == ["plan"] and len(plan) == 1
    assert isinstance(plan.records[0][0], str)
    assert client.explain("explain MATCH (a:A) RETURN a").records == plan.records
    profiled = client.profile("MATCH (a:A) RETURN a")
    assert profiled.columns == ["plan"] and isinstance(profiled.records[0][0], str)
    # explain of a writing statement changes nothing
    client.explain("CREATE (:B)")
    assert client.status().nodes == 1
    with pytest.raises(RuntimeError, match="^Query error: "):
        client.explain("MATCH (")


def test_ping_and_list_graphs(client):
    assert client.ping() == "PONG"
    assert client.list_graphs() == ["default"]
    graphs = client.list_graphs()
    graphs.append("x")
    assert client.list_graphs() == ["default"]


def test_schema(client):
    assert client.schema() == "Nodes: 0\nEdges: 0"
    client.query("CREATE (:A), (:A), (:A:B)")
    text = client.schema("default")
    lines = text.split("\n")
    assert lines[:3] == ["Nodes: 3", "Edges: 0", "Node labels:"]
    assert sorted(lines[3:]) == ["  :A (3)", "  :B (1)"]
    client.query("MATCH (a:B) CREATE (a)-[:R]->(:C)")
    assert "Edge types:\n  :R (1)" in client.schema()


def test_delete_graph_clears_the_one_graph(client):
    client.query("CREATE (:A)-[:R]->(:B)")
    # The embedded client has the one graph "default"; another name is
    # refused and changes nothing.
    with pytest.raises(RuntimeError) as error:
        client.delete_graph("other")
    assert str(error.value) == (
        "Query error: Graph 'other' not found: the embedded client has only the graph 'default'"
    )
    assert client.status().nodes == 2
    assert client.delete_graph() is None
    status = client.status()
    assert (status.nodes, status.edges) == (0, 0)
    client.query("CREATE (:C)")
    assert client.query("MATCH (c:C) RETURN id(c)").records == [[1]]


def test_clients_have_graphs_of_their_own(client):
    import kestravel

    other = kestravel.KestravelClient.embedded()
    client.query("CREATE (:Only)")
    assert other.status().nodes == 0


def test_execute_script_runs_each_statement(client):
    results = client.execute_script(
        "CREATE (:T {n: 1});\n CREATE (:T {n: 2}) ;; MATCH (t:T) RETURN t.n AS n ORDER BY n;"
    )
    assert len(results) == 3
    assert results[2].records == [[1], [2]]


@pytest.mark.parametrize("script", ["", "   ", " ; ;\n;", "// only a comment", "/* block */ ;"])
def test_execute_script_without_statements(client, script):
    assert client.execute_script(script) == []


def test_execute_script_keeps_semicolons_inside_quotes_and_comments(client):
    results = client.execute_script(
        "CREATE (:T {s: 'a;b'}); // a comment; with a semicolon\n"
        "CREATE (:T {s: \"c;d\"}) /* ; */; MATCH (t:T) RETURN t.s AS s ORDER BY s"
    )
    assert len(results) == 3
    assert results[2].records == [["a;b"], ["c;d"]]


def test_execute_script_stops_at_the_first_failure(client):
    with pytest.raises(RuntimeError, match="^Query error: "):
        client.execute_script("CREATE (:First); MATCH (; CREATE (:Third)")
    assert client.query("MATCH (n) RETURN labels(n) AS l").records == [[["First"]]]


@pytest.mark.parametrize("statement", [
    "UNWIND range(1, 1000) AS i CREATE (:U {k: i})",
    "UNWIND [1, 2, 'x'] AS v CREATE (:A {v: 10 / v})",
    "FOREACH (x IN range(1, 2000) | CREATE (:F {v: 10 / (1000 - x)}))",
    "MATCH (u:U) SET u.k = u.k + 1000, u:Seen WITH u UNWIND [1, 'x'] AS v RETURN 10 / v",
    "MATCH (u:U) DETACH DELETE u WITH u UNWIND [1, 'x'] AS v RETURN 10 / v",
])
def test_a_failing_statement_leaves_nothing(client, statement):
    client.query("CREATE CONSTRAINT ON (u:U) ASSERT u.k IS UNIQUE")
    client.query("CREATE (:U {k: 500})-[:R]->(:U {k: 501})")
    dump = "MATCH (n) OPTIONAL MATCH (n)-[r]->(m) RETURN id(n), labels(n), properties(n), id(r), id(m) ORDER BY id(n)"
    before = client.query(dump).records
    labels = client.query("CALL db.labels()").records
    with pytest.raises(RuntimeError, match="^Query error: "):
        client.query(statement)
    assert client.query(dump).records == before
    assert client.query("CALL db.labels()").records == labels
    # The ids the failed statement took are the ones the next creation gets.
    assert client.query("CREATE (n:New) RETURN id(n) AS id").records == [[3]]


def test_execute_script_keeps_the_statements_before_a_failing_one(client):
    with pytest.raises(RuntimeError, match="^Query error: "):
        client.execute_script("CREATE (:First); UNWIND [1, 'x'] AS v CREATE (:Second {v: 10 / v}); CREATE (:Third)")
    assert client.query("MATCH (n) RETURN labels(n) AS l").records == [[["First"]]]


def test_queries_from_several_threads(client):
    # Queries run without the interpreter lock, so threads overlap inside
    # the client; its own lock keeps the graph whole.
    errors = []

    def work(i):
        try:
            for j in range(20):
                client.query("CREATE (:W {i: $i, j: $j})", params={"i": i, "j": j})
                client.query("MATCH (w:W) RETURN count(w)")
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert client.query("MATCH (w:W) RETURN count(w) AS c").records == [[80]]


def test_a_writer_among_looping_readers_waits_only_for_the_reads_in_progress(client):
    # Three threads read in a loop, their reads overlapping; a write arrives
    # among them. It waits only for the reads in progress, never for the
    # whole traffic: few reads begin and end while it waits (each reader has
    # one in progress when it comes, and may begin another before it is
    # queued). Reads that kept overlapping would hold it out until each
    # reader gave up, after 60 reads that did not see it.
    client.query("UNWIND range(1, 100000) AS i CREATE (:Item {k: i})")
    client.query("CREATE (:W)")
    read = ("MATCH (n:Item) WHERE n.k % 7 = 3 WITH count(n) AS c "
            "OPTIONAL MATCH (w:W) RETURN c, count(w) AS w")
    counts = [0] * 3
    came = threading.Event()
    while_waiting = [0] * 3  # reads begun after the write came that did not see it
    errors = []

    def reader(r):
        try:
            waiting = after = 0
            while after < 2 and waiting < 60:
                begun_after_write_came = came.is_set()
                [[_, seen]] = client.query(read).records
                counts[r] += 1
                if seen == 2:
                    after += 1
                elif begun_after_write_came:
                    waiting += 1
            while_waiting[r] = waiting
        except Exception as e:  # noqa: BLE001
            errors.append(e)
            raise

    threads = [threading.Thread(target=reader, args=(r,)) for r in range(3)]
    for t in threads:
        t.start()
    while min(counts) < 3 and not errors:
        time.sleep(0.0002)
    came.set()
    client.query("CREATE (:W)")
    for t in threads:
        t.join()
    assert errors == []
    assert sum(while_waiting) <= 10, while_waiting


GRAPH_METHODS = [
    ("query", lambda c, g: c.query("CREATE (:X)", graph=g)),
    ("query with params", lambda c, g: c.query("CREATE (:X {v: $v})", graph=g, params={"v": 1})),
    ("query_readonly", lambda c, g: c.query_readonly("MATCH (n) RETURN n", graph=g)),
    ("status", lambda c, g: c.status(graph=g)),
    ("schema", lambda c, g: c.schema(graph=g)),
    ("explain", lambda c, g: c.explain("CREATE (:X)", graph=g)),
    ("profile", lambda c, g: c.profile("MATCH (n) RETURN n", graph=g)),
    ("execute_script", lambda c, g: c.execute_script("CREATE (:X); CREATE (:X)", graph=g)),
    ("empty execute_script", lambda c, g: c.execute_script("// nothing", graph=g)),
    ("delete_graph", lambda c, g: c.delete_graph(graph=g)),
]


@pytest.mark.parametrize("name, call", GRAPH_METHODS, ids=[m[0] for m in GRAPH_METHODS])
@pytest.mark.parametrize("graph", ["g2", "", "DEFAULT"])
def test_every_graph_argument_refuses_another_name(client, name, call, graph):
    client.query("CREATE (:A)")
    with pytest.raises(RuntimeError) as error:
        call(client, graph)
    assert str(error.value) == (
        f"Query error: Graph '{graph}' not found: the embedded client has only the graph 'default'"
    )
    # Nothing was written, nothing deleted.
    assert client.query("MATCH (n) RETURN count(n) AS c").records == [[1]]
    call(client, "default")
