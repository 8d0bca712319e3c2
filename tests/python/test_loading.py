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


# ---------------------------------------------------------------------------
# Relationships loaded by an indexed key, against a naive model.

LOAD_RELS = ("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
             "CREATE (a)-[:KNOWS]->(b)")


def adjacency_insert(entries, neighbour, rel):
    """A node's list after one more (neighbour, relationship) entry: sorted
    by neighbour id; a neighbour already present gets the new entry just
    before its last one."""
    at = 0
    for i, (n, _) in enumerate(entries):
        if n <= neighbour:
            at = i
    if entries and entries[at][0] < neighbour:
        at += 1
    entries.insert(at, (neighbour, rel))


class RelModel:
    """Relationships as a list and each node's two adjacency lists, built
    one relationship at a time."""

    def __init__(self):
        self.rels = []  # (id, source, target)
        self.out, self.inc = {}, {}

    def add(self, rel, source, target):
        self.rels.append((rel, source, target))
        adjacency_insert(self.out.setdefault(source, []), target, rel)
        adjacency_insert(self.inc.setdefault(target, []), source, rel)


def persons(client, keys):
    """Creates a Person per key (the id index first); their node ids by key."""
    client.query("CREATE INDEX FOR (n:Person) ON (n.id)")
    client.query("UNWIND $keys AS k CREATE (:Person {id: k})", params={"keys": keys})
    return dict(client.query("MATCH (p:Person) RETURN p.id, id(p)").records)


def stored(client):
    """Every relationship (id, source, target) by id, and each node's lists
    in the order an expansion walks them."""
    rels = sorted(tuple(r) for r in client.query("MATCH (a)-[r]->(b) RETURN id(r), id(a), id(b)").records)
    out, inc = {}, {}
    for [node] in client.query("MATCH (n) RETURN id(n)").records:
        o = client.query("MATCH (a)-[r]->(b) WHERE id(a) = $n RETURN id(b), id(r)", params={"n": node}).records
        i = client.query("MATCH (a)<-[r]-(b) WHERE id(a) = $n RETURN id(b), id(r)", params={"n": node}).records
        if o:
            out[node] = [tuple(e) for e in o]
        if i:
            inc[node] = [tuple(e) for e in i]
    return rels, out, inc


@pytest.mark.parametrize("batch,count", [(1, 300), (7, 2500), (10_000, 2500)])
def test_loaded_relationships_match_a_model(client, batch, count):
    import random
    rng = random.Random(45)
    keys = [k * 3 for k in range(300)]  # keys with gaps between them
    ids = persons(client, keys)
    rows = [[rng.choice(keys), rng.choice(keys)] for _ in range(count)]
    rows += [[6, 6]] * 5 + [[9, 12]] * 4 + [[12, 9]]  # self loops, duplicates, both ways
    rows += [[1, 3], [3, 4], [-1, 0], [None, 3], [3.0, 6]]  # keys that find no node; a Float that does
    rng.shuffle(rows)
    model = RelModel()
    next_id = 0
    for lo in range(0, len(rows), batch):
        part = rows[lo:lo + batch]
        client.query(LOAD_RELS, params={"rows": part})
        new = [r for [r] in client.query("MATCH ()-[r]->() WHERE id(r) >= $next RETURN id(r) ORDER BY id(r)",
                                         params={"next": next_id}).records]
        found = [(ids[a], ids[int(b)]) for a, b in part
                 if a in ids and b is not None and int(b) == b and int(b) in ids]
        # The ids come in the order of the rows, each above every earlier one.
        assert len(new) == len(found)
        for rel, (s, t) in zip(new, found):
            model.add(rel, s, t)
        if new:
            next_id = new[-1] + 1
    rels, out, inc = stored(client)
    assert rels == sorted(model.rels)
    assert out == model.out
    assert inc == model.inc
    assert client.status().edges == len(model.rels)
    # The catalog's counts agree with the relationships.
    [[count]] = client.query("MATCH (:Person)-[r:KNOWS]->(:Person) RETURN count(r)").records
    assert count == len(model.rels)


@pytest.mark.parametrize("statement,error", [
    # A lookup that fails at a row in the middle of the batch.
    ("UNWIND $rows AS r MATCH (a:Person {id: 30 / r[2]}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS]->(b)",
     "Division by zero"),
    # A relationship whose property fails at a row in the middle of the batch.
    ("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS {w: 1 / r[2]}]->(b)",
     "Division by zero"),
])
def test_a_batch_failing_midway_leaves_nothing(client, statement, error):
    keys = list(range(0, 60, 2))
    persons(client, keys)
    client.query(LOAD_RELS, params={"rows": [[k, keys[(i * 7) % len(keys)]] for i, k in enumerate(keys)]})
    before = stored(client)
    rows = [[keys[i], keys[-1 - i], 1] for i in range(20)]
    rows[13][2] = 0
    with pytest.raises(RuntimeError, match=error):
        client.query(statement, params={"rows": rows})
    assert stored(client) == before
    assert client.status().edges == len(keys)
    # The next load takes up where the first left off.
    client.query(LOAD_RELS, params={"rows": [[0, 2]]})
    assert client.status().edges == len(keys) + 1
