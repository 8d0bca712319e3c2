"""A write that fails keeps nothing: one that runs out of memory (in a child
process whose address space is capped a little above what it uses) raises
MemoryError and leaves the graph as it was; repeating a SET costs no memory
per repetition, so a statement setting one property over and over runs
within the same cap, and a statement of many SET items takes memory in
proportion to its text; a MERGE on a label with a unique constraint and a
vector index that runs out of memory keeps nothing; and a vector a client added apart from a node's values
comes back with the node when the statement that deleted it fails."""
import json
import subprocess
import sys
import textwrap

# Room the child may take above what it holds once its graph is made.
HEADROOM = 192 << 20
# Wall time after which a child is taken as hung: a guard against a hang. A
# child of a few seconds' work may get a small share of the processor for
# long on a busy machine (at a lower priority than the rest of its work, a
# few percent of it).
CHILD_TIMEOUT = 3600.0

PRELUDE = textwrap.dedent("""\
    import json, resource
    import kestravel

    def address_space():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmSize")

    def cap(headroom):
        limit = address_space() + headroom
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    def outcome(call):
        try:
            return ["answer", call()]
        except Exception as e:
            return [type(e).__name__, str(e)]

    c = kestravel.KestravelClient.embedded()
    """)


def run_child(body):
    """Runs `body` after PRELUDE in a new interpreter; the JSON it prints
    last."""
    code = PRELUDE + textwrap.dedent(body)
    p = subprocess.run([sys.executable, "-"], input=code, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert p.returncode == 0, p.stderr[-2000:]
    return json.loads(p.stdout.strip().splitlines()[-1])


def test_a_write_that_runs_out_of_memory_keeps_nothing():
    result = run_child(f"""
        c.query("CREATE INDEX ON :W(x)")
        c.query("UNWIND range(1, 1000) AS i CREATE (:Kept {{i: i}})")
        cap({HEADROOM})
        failed = outcome(lambda: c.query(
            "UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y CREATE (:W {{x: x, y: y}})"))
        after = c.query("MATCH (n) RETURN count(n) AS n").records
        kept = c.query("MATCH (n:Kept) RETURN sum(n.i) AS s").records
        w = c.query("MATCH (n:W) WHERE n.x = 1 RETURN count(n) AS n").records
        again = outcome(lambda: c.query("CREATE (:After) RETURN 1 AS one").records)
        print(json.dumps({{"failed": failed, "after": after, "kept": kept, "w": w, "again": again}}))
        """)
    assert result["failed"][0] == "MemoryError", result
    assert result["after"] == [[1000]], result
    assert result["kept"] == [[500500]]
    assert result["w"] == [[0]]
    assert result["failed"][1] == "Out of memory: the statement changed nothing"
    assert result["again"] == ["answer", [[1]]]


def test_setting_one_property_over_and_over_takes_no_memory_per_write():
    # 10 nodes, each written 400,000 times (a property and a label it has):
    # eight million writes, which would take hundreds of megabytes were each
    # one recorded.
    result = run_child(f"""
        c.query("UNWIND range(1, 10) AS i CREATE (:P {{i: i, v: 0}})")
        cap({HEADROOM})
        done = outcome(lambda: c.query(
            "MATCH (a:P) FOREACH (x IN range(1, 400000) | SET a.v = x, a:Seen)").records)
        values = c.query("MATCH (a:P:Seen) RETURN count(a) AS n, min(a.v) AS lo, max(a.v) AS hi").records
        print(json.dumps({{"done": done, "values": values}}))
        """)
    assert result["done"] == ["answer", []], result
    assert result["values"] == [[10, 400000, 400000]]


def test_a_merge_on_a_constrained_vector_indexed_label_that_runs_out_of_memory_keeps_nothing():
    # Every node the MERGE makes is recorded for the rollback in tables
    # that grow as the statement goes (with a vector index on the label,
    # each node's points too); memory running out, whatever allocation it
    # hits, ends in MemoryError with the graph as it was.
    result = run_child(f"""
        c.query("CREATE CONSTRAINT FOR (p:P) REQUIRE p.email IS UNIQUE")
        c.query("CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {{dimensions: 4, similarity: 'cosine'}}")
        [[special]] = c.query(
            "CREATE (p:P {{id: 9999, email: 'special', age: 7, emb: [1.0, 0.0, 0.0, 1.0]}}) RETURN id(p) AS id").records
        cap({24 << 20})
        failed = outcome(lambda: c.query(
            "UNWIND range(1, 200000) AS i MERGE (p:P {{email: 'm' + toString(i) + $pad}}) ON CREATE SET p.age = i % 50",
            params={{"pad": "x" * 200}}))
        after = c.query("MATCH (p:P) RETURN count(p) AS n, sum(p.age) AS s").records
        found = [node for node, _ in c.vector_search("P", "emb", [1.0, 0.0, 0.0, 1.0], k=3)]
        again = outcome(lambda: c.query("MERGE (p:P {{email: 'special'}}) RETURN p.id AS id").records)
        print(json.dumps({{"failed": failed, "after": after, "found": found, "special": special, "again": again}}))
        """)
    assert result["failed"] == ["MemoryError", "Out of memory: the statement changed nothing"], result
    assert result["after"] == [[1, 7]]
    assert result["found"] == [result["special"]]
    assert result["again"] == ["answer", [[9999]]]


def test_a_set_of_many_items_takes_memory_in_proportion_to_its_text():
    # 10,000 items (about 150 KB of text) on one node, its relationship and
    # its labels, under a cap of 192 MB more than the child holds: a copy of
    # the record per item would take gigabytes. The same statement failing
    # at its last item is taken back whole, the node's keys in their order.
    items = ", ".join(f"n.k{i} = {i}" for i in range(10000))
    labels = ", ".join(f"n:L{i}" for i in range(10000))
    result = run_child(f"""
        c.query("CREATE (:City {{id: 1, k5: 'old', a: 1}})-[:ROAD {{k5: 'old'}}]->(:City {{id: 2}})")
        keys = lambda: c.query("MATCH (n:City {{id: 1}}) RETURN keys(n) AS k, n.k5 AS v").records
        before = keys()
        cap({HEADROOM})
        failing = outcome(lambda: c.query("MATCH (n:City {{id: 1}}) SET {items}, n.z = 1 / 0"))
        undone = keys()
        node = outcome(lambda: c.query("MATCH (n:City {{id: 1}}) SET {items} RETURN n.k9999 AS v").records)
        edge = outcome(lambda: c.query("MATCH (:City {{id: 1}})-[n:ROAD]->() SET {items} RETURN n.k9999 AS v").records)
        labelled = outcome(lambda: c.query("MATCH (n:City {{id: 1}}) SET {labels} RETURN size(labels(n)) AS v").records)
        print(json.dumps({{"before": before, "failing": failing, "undone": undone, "node": node, "edge": edge,
                          "labelled": labelled}}))
        """)
    assert result["failing"][0] == "RuntimeError" and "by zero" in result["failing"][1], result
    assert result["undone"] == result["before"]
    assert result["node"] == ["answer", [[9999]]]
    assert result["edge"] == ["answer", [[9999]]]
    assert result["labelled"] == ["answer", [[10001]]]


def test_a_vector_added_apart_from_values_comes_back(client):
    client.create_vector_index("V", "e", 3)
    ids = {}
    for i in range(1, 11):
        [[ids[i]]] = client.query("CREATE (v:V {i: $i}) RETURN id(v) AS id", params={"i": i}).records
    client.add_vector("V", "e", ids[10], [0.0, 0.0, 1.0])
    client.add_vector("V", "e", ids[3], [0.0, 1.0, 0.0])
    before = client.vector_search("V", "e", [0.0, 0.0, 1.0], k=1)
    assert [node for node, _ in before] == [ids[10]]
    failing = "MATCH (v:V) WITH v, v.i AS i DETACH DELETE v WITH i RETURN sum(1 / (10 - i))"
    try:
        client.query(failing)
    except RuntimeError as e:
        assert "by zero" in str(e)
    else:
        raise AssertionError("the statement did not fail")
    assert client.query("MATCH (v:V) RETURN count(v) AS n").records == [[10]]
    for vector, node in (([0.0, 0.0, 1.0], ids[10]), ([0.0, 1.0, 0.0], ids[3])):
        [(found, distance)] = client.vector_search("V", "e", vector, k=1)
        assert found == node
        assert abs(distance) < 1e-6


def test_parameters_whose_conversion_runs_out_of_memory_raise_memory_error_with_the_statements_text():
    # The strings are Python's before the cap; their copies as the engine's
    # values do not fit under it. The statement never runs.
    result = run_child(f"""
        rows = ["x" * 200 + str(i) for i in range(1500000)]
        cap({HEADROOM})
        failed = outcome(lambda: c.query("UNWIND $rows AS r CREATE (:R {{s: r}})", params={{"rows": rows}}))
        del rows
        again = outcome(lambda: c.query("MATCH (r:R) RETURN count(r) AS n").records)
        print(json.dumps({{"failed": failed, "again": again}}))
        """)
    assert result["failed"] == ["MemoryError", "Out of memory: the statement changed nothing"], result
    assert result["again"] == ["answer", [[0]]]


def test_add_vector_that_runs_out_of_memory_raises_memory_error_and_keeps_the_index():
    # Distinct vectors of 4,096 floats (16 KB; equal ones would share one)
    # are added until the index cannot grow under a cap of 32 MB more; the
    # vectors added before stay found.
    result = run_child(f"""
        c.create_vector_index("V", "e", 4096)
        ids = [row[0] for row in c.query("UNWIND range(1, 20000) AS i CREATE (v:V) RETURN id(v) AS id").records]
        vector = [1.0] * 4096
        cap({32 << 20})
        failed, added = None, 0
        for node in ids:
            try:
                vector[0] = float(node)
                c.add_vector("V", "e", node, vector)
                added += 1
            except Exception as e:
                failed = [type(e).__name__, str(e)]
                break
        found = outcome(lambda: len(c.vector_search("V", "e", vector, k=5)))
        print(json.dumps({{"failed": failed, "added": added, "found": found}}))
        """)
    assert result["failed"] == ["MemoryError", "Out of memory: the vector index is unchanged"], result
    assert result["added"] > 0
    assert result["found"] == ["answer", 5]
