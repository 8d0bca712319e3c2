"""Every vector a node holds stays found after writes that change many
vectors: nodes whose vectors repeat few distinct values and one far from all
the others (the outlier), given as a property or by add_vector, under cosine
and l2. A statement that sets the other nodes' vectors and then fails leaves
the outlier found; so does setting every vector to itself; and a search for
k at most the number of vectors brings k hits."""
import pytest

OUTLIER = [-1.0, -1.0, 0.0, 0.0]


def make_graph(client, metric, nodes, outlier_first, outlier_by_add):
    """`nodes` nodes :P {id: i, emb: [i % 7, i % 5, 1, i % 3]} and the outlier
    {id: -1}, made before or after them; its id."""
    client.query(
        "CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) "
        f"OPTIONS {{dimensions: 4, similarity: '{metric}'}}"
    )

    def outlier():
        if outlier_by_add:
            [[node]] = client.query("CREATE (p:P {id: -1}) RETURN id(p) AS i").records
            client.add_vector("P", "emb", node, OUTLIER)
        else:
            [[node]] = client.query("CREATE (p:P {id: -1, emb: $v}) RETURN id(p) AS i", params={"v": OUTLIER}).records
        return node

    node = outlier() if outlier_first else None
    client.query(
        "UNWIND range(0, $n - 1) AS i CREATE (:P {id: i, emb: [i % 7, i % 5, 1, i % 3]})", params={"n": nodes}
    )
    return node if outlier_first else outlier()


CASES = [
    pytest.param(metric, first, by_add, id=f"{metric}-{'first' if first else 'last'}-{'add' if by_add else 'property'}")
    for metric in ("cosine", "l2")
    for first in (True, False)
    for by_add in (False, True)
]


def expect_outlier_found(client, outlier, total):
    [(node, distance), *_] = client.vector_search("P", "emb", OUTLIER, k=3)
    assert node == outlier and distance == pytest.approx(0.0, abs=1e-6)
    assert len(client.vector_search("P", "emb", OUTLIER, k=3)) == 3
    hits = client.vector_search("P", "emb", OUTLIER, k=total + 1000)
    assert len(hits) == total
    assert len({node for node, _ in hits}) == total


@pytest.mark.parametrize(("metric", "first", "by_add"), CASES)
@pytest.mark.parametrize(
    "vectors",
    ["[2, 2, 2, 2]", "[p.id % 2, 1, 1, 1]", "[p.id % 7, p.id % 5, 1, p.id % 3]", "[p.id, 1, 1, 1]"],
)
def test_a_failed_statement_setting_other_vectors_leaves_the_outlier_found(client, metric, first, by_add, vectors):
    outlier = make_graph(client, metric, 300, first, by_add)
    with pytest.raises(RuntimeError, match="Division by zero"):
        client.query(f"MATCH (p:P) WHERE p.id >= 0 SET p.emb = {vectors} WITH p WHERE p.id = 299 SET p.x = 1 / 0")
    expect_outlier_found(client, outlier, 301)
    # Its neighbour that keeps working: the same statement without the failure.
    client.query(f"MATCH (p:P) WHERE p.id >= 0 SET p.emb = {vectors}")
    expect_outlier_found(client, outlier, 301)


@pytest.mark.parametrize(("metric", "first", "by_add"), CASES)
def test_setting_every_vector_to_itself_leaves_every_vector_found(client, metric, first, by_add):
    outlier = make_graph(client, metric, 2000, first, by_add)
    client.query("MATCH (p:P) WHERE p.id >= 0 SET p.emb = p.emb")
    expect_outlier_found(client, outlier, 2001)
    client.query("MATCH (p:P) WHERE p.id >= 0 SET p.emb = p.emb")
    expect_outlier_found(client, outlier, 2001)
