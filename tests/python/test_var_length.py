"""Variable-length patterns at a size where the old hop cap and frontier
bound refused them: only paths that can still be extended count against
the frontier."""


def test_three_hops_on_a_complete_graph_of_110_nodes(client):
    client.query("UNWIND range(0, 109) AS i CREATE (:N {i: i})")
    client.query("MATCH (a:N), (b:N) WHERE a <> b CREATE (a)-[:R]->(b)")
    written_out = client.query("MATCH (a:N {i: 0})-[:R]->()-[:R]->()-[:R]->(b) RETURN count(*) AS c").records
    ranged = client.query("MATCH (a:N {i: 0})-[:R*3..3]->(b) RETURN count(*) AS c").records
    # 109^3 paths, less the 109 that would take a->b twice (a->b->a->b).
    assert ranged == written_out == [[1_294_920]]
    # Past the old cap of 15 hops, to exhaustion: 2 and 3 hops here.
    assert client.query("MATCH (a:N {i: 0})-[:R*2..3]->(b) RETURN count(*) AS c").records == [[109 * 109 + 1_294_920]]


def test_unbounded_patterns_follow_long_chains(client):
    client.query("UNWIND range(0, 199) AS i CREATE (:C {i: i})")
    client.query("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)")
    assert client.query("MATCH (:C {i: 0})-[:R*]->(b) RETURN count(*) AS c, max(b.i) AS m").records == [[199, 199]]
    assert client.query("MATCH p = (:C {i: 0})-[:R*150..]->() RETURN min(length(p)) AS l").records == [[150]]
