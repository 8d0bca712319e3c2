"""Graph algorithms, PCA and vector operations of an embedded client."""
import pytest

from conftest import node_id


def test_page_rank(people):
    scores = people.page_rank()
    assert sorted(scores) == [1, 2, 3, 4]
    assert all(type(k) is int and type(v) is float for k, v in scores.items())
    carol = node_id(people, "Carol")
    assert max(scores, key=scores.get) == carol
    assert people.page_rank(label="Nobody") == {}
    assert people.page_rank(iterations=0, damping=0.5, tolerance=0.1).keys() == scores.keys()


def test_wcc_and_scc(people):
    wcc = people.wcc()
    assert list(wcc) == ["components", "component_count"]
    assert wcc["component_count"] == 2 == len(wcc["components"])
    groups = sorted(sorted(members) for members in wcc["components"].values())
    assert groups == [[1, 2, 3], [4]]
    assert all(type(k) is int for k in wcc["components"])
    scc = people.scc(label="Person", edge_type="KNOWS")
    assert scc["component_count"] == 4
    assert people.wcc(edge_type="NONE")["component_count"] == 4


def test_components_of_an_empty_graph(client):
    assert client.wcc() == {"components": {}, "component_count": 0}
    assert client.scc() == {"components": {}, "component_count": 0}


def test_bfs(people):
    alice, carol, dave = (node_id(people, n) for n in ("Alice", "Carol", "Dave"))
    path = people.bfs(alice, carol)
    assert list(path) == ["path", "cost"]
    assert path["path"][0] == alice and path["path"][-1] == carol and len(path["path"]) == 3
    assert path["cost"] == 2.0 and type(path["cost"]) is float
    assert people.bfs(alice, dave) is None
    assert people.bfs(carol, alice) is None  # directed
    assert people.bfs(alice, carol, edge_type="OTHER") is None
    assert people.bfs(alice, 999) is None


def test_dijkstra(people):
    alice, carol = node_id(people, "Alice"), node_id(people, "Carol")
    weighted = people.dijkstra(alice, carol, weight_property="since")
    assert weighted == {"path": weighted["path"], "cost": 4025.0}
    assert len(weighted["path"]) == 3
    assert people.dijkstra(alice, carol, weight_property="nothing")["cost"] == 2.0
    assert people.dijkstra(carol, alice) is None


def test_paths_against_the_stored_direction_need_an_undirected_cypher_pattern(people):
    alice, bob, carol = (node_id(people, n) for n in ("Alice", "Bob", "Carol"))
    for procedure, cost in (("algo.shortestPath($s, $t)", 2.0), ("algo.weightedPath($s, $t, 'since')", 4025.0)):
        call = f"CALL {procedure} YIELD path, cost RETURN path, cost"
        assert people.query(call, params={"s": alice, "t": carol}).records == [[[alice, bob, carol], cost]]
        assert people.query(call, params={"s": carol, "t": alice}).records == []
    undirected = people.query(
        "MATCH (a), (b) WHERE id(a) = $a AND id(b) = $b "
        "MATCH p = shortestPath((a)-[*]-(b)) RETURN [n IN nodes(p) | id(n)] AS path, length(p) AS hops",
        params={"a": carol, "b": alice})
    assert undirected.records == [[[carol, bob, alice], 2]]


def test_triangle_count(client):
    client.query("CREATE (a:T)-[:R]->(b:T)-[:R]->(c:T)-[:R]->(a)")
    assert client.triangle_count() == 1
    assert type(client.triangle_count()) is int
    assert client.triangle_count(label="Nobody") == 0


def test_pca(client):
    client.query("UNWIND range(1, 10) AS i CREATE (:S {x: i, y: 2 * i + 1, z: 'text'})")
    result = client.pca(["x", "y"], label="S", n_components=1)
    assert list(result) == ["components", "explained_variance", "explained_variance_ratio", "mean",
                            "std_dev", "n_samples", "n_features"]
    assert result["n_samples"] == 10 and result["n_features"] == 2
    assert result["mean"] == pytest.approx([5.5, 12.0])
    assert len(result["components"]) == 1 and len(result["components"][0]) == 2
    assert result["explained_variance_ratio"][0] == pytest.approx(1.0)
    # A text property counts as 0.0.
    assert client.pca(["z"], label="S")["mean"] == [0.0]


def test_pca_without_nodes_and_without_features(client):
    assert client.pca(["x"]) == {
        "components": [], "explained_variance": [], "explained_variance_ratio": [],
        "mean": [0.0], "std_dev": [1.0], "n_samples": 0, "n_features": 1,
    }
    with pytest.raises(RuntimeError) as error:
        client.pca([])
    assert str(error.value) == "Algorithm error: PCA requires at least one feature"


def test_vector_index_add_and_search(people):
    alice, bob, carol = (node_id(people, n) for n in ("Alice", "Bob", "Carol"))
    assert people.create_vector_index("Person", "embedding", 3) is None
    people.add_vector("Person", "embedding", alice, [1.0, 0.0, 0.0])
    people.add_vector("Person", "embedding", bob, [0.0, 1.0, 0.0])
    people.add_vector("Person", "embedding", carol, [0.9, 0.1, 0.0])
    hits = people.vector_search("Person", "embedding", [1.0, 0.0, 0.0], k=2)
    assert [h[0] for h in hits] == [alice, carol]
    assert all(type(h) is tuple and type(h[0]) is int and type(h[1]) is float for h in hits)
    assert hits[0][1] == pytest.approx(0.0, abs=1e-6)
    assert len(people.vector_search("Person", "embedding", [0, 1, 0])) == 3


def test_a_nodes_vector_added_again_replaces_the_earlier_one(people):
    alice, bob = (node_id(people, n) for n in ("Alice", "Bob"))
    people.create_vector_index("Person", "embedding", 2, metric="l2")
    people.add_vector("Person", "embedding", alice, [1.0, 0.0])
    people.add_vector("Person", "embedding", bob, [0.0, 3.0])
    for step in range(50):
        people.add_vector("Person", "embedding", alice, [0.0, step / 10])
    hits = people.vector_search("Person", "embedding", [0.0, 4.9], k=10)
    # Each node once, Alice at her last place.
    assert [node for node, _ in hits] == [alice, bob]
    assert hits[0][1] == pytest.approx(0.0, abs=1e-6)
    assert hits[1][1] == pytest.approx(1.9, abs=1e-5)
    # A vector the index refuses keeps the earlier one.
    with pytest.raises(RuntimeError, match="^Vector error: Dimension mismatch: expected 2, got 3$"):
        people.add_vector("Person", "embedding", alice, [1.0, 2.0, 3.0])
    assert people.vector_search("Person", "embedding", [0.0, 4.9], k=1)[0][0] == alice


def test_creating_a_vector_index_again(people):
    alice = node_id(people, "Alice")
    people.create_vector_index("Person", "embedding", 2, metric="cosine")
    people.add_vector("Person", "embedding", alice, [1.0, 0.0])
    # The same index: kept, vectors and all.
    assert people.create_vector_index("Person", "embedding", 2, metric="cosine") is None
    assert [node for node, _ in people.vector_search("Person", "embedding", [1.0, 0.0])] == [alice]
    # Another one on the same label and property: refused, the index kept.
    for dimensions, metric in ((3, "cosine"), (2, "l2"), (2, "dot")):
        with pytest.raises(RuntimeError) as error:
            people.create_vector_index("Person", "embedding", dimensions, metric=metric)
        assert str(error.value) == (
            "Vector error: Index error: Vector index on :Person(embedding) already exists "
            "with 2 dimensions and metric Cosine"
        )
    assert [node for node, _ in people.vector_search("Person", "embedding", [1.0, 0.0])] == [alice]
    # Through Cypher alike.
    people.query("CREATE VECTOR INDEX e FOR (p:Person) ON (p.embedding) "
                 "OPTIONS {dimensions: 2, similarity: 'cosine'}")
    with pytest.raises(RuntimeError, match="already exists with 2 dimensions and metric Cosine"):
        people.query("CREATE VECTOR INDEX e FOR (p:Person) ON (p.embedding) "
                     "OPTIONS {dimensions: 2, similarity: 'l2'}")


def test_cypher_scores_of_an_l2_index_fall_with_the_distance(client):
    client.query("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {dimensions: 1, similarity: 'l2'}")
    client.query("UNWIND [0.0, 0.5, 1.0, 2.0, 4.0, 100.0] AS d CREATE (:V {d: d, e: [d]})")
    rows = client.query("CALL db.index.vector.queryNodes('V', 'e', [0.0], 10) YIELD node, score "
                        "RETURN node.d AS d, score").records
    assert [d for d, _ in rows] == [0.0, 0.5, 1.0, 2.0, 4.0, 100.0]
    scores = [score for _, score in rows]
    # 1 / (1 + d): strictly falling beyond distance 1 too.
    assert scores == pytest.approx([1 / (1 + d) for d, _ in rows], rel=1e-6)
    assert all(a > b for a, b in zip(scores, scores[1:]))
    # The same order through SEARCH.
    rows = client.query("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [0.0] LIMIT 3) SCORE AS s "
                        "RETURN n.d AS d, s").records
    assert [d for d, _ in rows] == [0.0, 0.5, 1.0]


def test_vector_errors(people):
    people.create_vector_index("Person", "e", 3, metric="l2")
    with pytest.raises(RuntimeError) as error:
        people.add_vector("Person", "e", 1, [1.0, 2.0])
    assert str(error.value) == "Vector error: Dimension mismatch: expected 3, got 2"
    with pytest.raises(RuntimeError, match="^Vector error: Dimension mismatch: expected 3, got 4$"):
        people.vector_search("Person", "e", [1, 2, 3, 4])
    # No index for the pair: adding does nothing, searching finds nothing.
    people.add_vector("Person", "none", 1, [1.0])
    assert people.vector_search("Person", "none", [1.0]) == []


@pytest.mark.parametrize("metric", ["cosine", "l2", "dot", "inner_product"])
def test_accepted_metrics(client, metric):
    client.query("CREATE (:V), (:V)")
    client.create_vector_index("V", "e", 2, metric)
    client.add_vector("V", "e", 1, [1.0, 0.0])
    client.add_vector("V", "e", 2, [0.0, 2.0])
    assert len(client.vector_search("V", "e", [1.0, 0.0])) == 2


def test_metrics_order_the_hits_by_their_distance(client):
    client.query("CREATE (:V), (:V)")
    # Node 2 points the same way as the query but is far away.
    for metric, nearest in (("cosine", 2), ("l2", 1), ("dot", 2)):
        client.create_vector_index("V", metric, 2, metric)
        client.add_vector("V", metric, 1, [0.5, 0.4])
        client.add_vector("V", metric, 2, [10.0, 0.0])
        hits = client.vector_search("V", metric, [1.0, 0.0], k=1)
        assert hits[0][0] == nearest, metric


@pytest.mark.parametrize("metric", ["L2", "Cosine", "euclidean", "", "cosine "])
def test_unknown_metrics_are_refused(client, metric):
    with pytest.raises(ValueError) as error:
        client.create_vector_index("V", "e", 2, metric)
    message = str(error.value)
    for accepted in ('"cosine"', '"l2"', '"dot"', '"inner_product"'):
        assert accepted in message
    client.query("CREATE (:V)")
    client.add_vector("V", "e", 1, [1.0, 0.0])  # no index was made
    assert client.vector_search("V", "e", [1.0, 0.0]) == []


# Each algorithm method's refused arguments and their exact texts. The
# bounds are those of the matching CALL procedure (one rule serves both);
# wcc, scc, bfs, dijkstra and triangle_count take nothing that their
# procedures bound beyond the argument kinds (test_arguments.py).
REFUSED = [
    (lambda c: c.page_rank(iterations=10001),
     "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, got 10001"),
    (lambda c: c.page_rank(iterations=10**9, tolerance=-1),
     "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, got 1000000000"),
    (lambda c: c.page_rank(iterations=2**64 - 1),
     "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, "
     "got 18446744073709551615"),
    (lambda c: c.page_rank(damping=1.5),
     "Algorithm error: page_rank: argument damping must be a number from 0 to 1, got 1.5"),
    (lambda c: c.page_rank(damping=-0.1),
     "Algorithm error: page_rank: argument damping must be a number from 0 to 1, got -0.1"),
    (lambda c: c.page_rank(damping=float("nan")),
     "Algorithm error: page_rank: argument damping must be a number from 0 to 1, got nan"),
    (lambda c: c.page_rank(tolerance=-1),
     "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got -1"),
    (lambda c: c.page_rank(tolerance=-1e-300),
     "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got -1e-300"),
    (lambda c: c.page_rank(tolerance=float("nan")),
     "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got nan"),
    (lambda c: c.vector_search("Person", "embedding", [1.0, 0.0], k=0),
     "Vector error: vector_search: argument k must be an integer of 1 or more, got 0"),
    (lambda c: c.pca([]),
     "Algorithm error: PCA requires at least one feature"),
]


@pytest.mark.parametrize("call, message", REFUSED)
def test_algorithm_methods_refuse_out_of_bounds_arguments(people, call, message):
    with pytest.raises(RuntimeError) as error:
        call(people)
    assert str(error.value) == message


@pytest.mark.parametrize("keyword, value, what", [
    ("iterations", 10001, "an integer from 0 to 10000, got 10001"),
    ("damping", 1.5, "a number from 0 to 1, got 1.5"),
    ("damping", -1, "a number from 0 to 1, got -1"),
    ("tolerance", -0.5, "a number of 0 or more, got -0.5"),
])
def test_page_rank_bounds_are_the_procedures(people, keyword, value, what):
    # The method and the procedure refuse by one rule, each naming itself.
    with pytest.raises(RuntimeError) as method:
        people.page_rank(**{keyword: value})
    with pytest.raises(RuntimeError) as procedure:
        people.query("CALL algo.pageRank(null, null, {%s: %r})" % (keyword, value))
    assert str(method.value) == f"Algorithm error: page_rank: argument {keyword} must be {what}"
    assert str(procedure.value) == f"Query error: Runtime error: algo.pageRank: option {keyword} must be {what}"


def test_page_rank_takes_the_bounds_themselves(people):
    assert len(people.page_rank(iterations=10000, tolerance=0.0)) == 4
    assert len(people.query("CALL algo.pageRank(null, null, {iterations: 10000})")) == 4
    assert len(people.page_rank(damping=0, iterations=0)) == 4
    assert len(people.page_rank(damping=1)) == 4
    assert len(people.query("CALL algo.pageRank(null, null, {damping: 1, tolerance: 0})")) == 4
    # An Integer is taken as a number and a whole Float as an integer, as
    # the method takes them.
    rows = people.query("CALL algo.pageRank(null, null, {damping: 1, iterations: 5.0}) YIELD node, score "
                        "RETURN id(node) AS id, score").records
    assert dict(rows) == pytest.approx(people.page_rank(damping=1, iterations=5, tolerance=0.0001))
    assert people.vector_search("Person", "embedding", [1.0, 0.0], k=1) == []


def test_procedure_arguments_read_the_rows_before_the_call(people):
    rows = people.query("MATCH (a:Person {name: 'Alice'}), (b:Person {name: 'Carol'}) "
                        "CALL algo.shortestPath(id(a), id(b)) YIELD path, cost RETURN path, cost").records
    assert rows == [[[1, 2, 3], 2.0]]
    # A CALL on its own without YIELD returns the procedure's fields.
    result = people.query("CALL db.labels()")
    assert (result.columns, result.records) == (["label"], [["Person"]])
    assert people.query("CALL algo.triangleCount()").columns == ["triangles"]
