"""Hop counts and distinct ends of variable-length patterns against a plain
Python enumeration of paths that repeat no relationship, on a small graph
with a cycle, a self-loop, parallel relationships and two types. These
statements count relationships and search nodes instead of making every
row; EXPLAIN shows which."""
import itertools
import random

import pytest

TYPES = ("R", "S")


def build(client, seed):
    rng = random.Random(seed)
    n = 9
    client.query("UNWIND range(0, $n - 1) AS i CREATE (:P {i: i})", params={"n": n})
    edges = []
    for _ in range(22):
        a = rng.randrange(n)
        b = a if rng.random() < 0.15 else rng.randrange(n)
        t = rng.choice(TYPES)
        edges.append((a, b, t))
        if rng.random() < 0.15:
            edges.append((a, b, t))
    for a, b, t in edges:
        client.query(f"MATCH (a:P {{i: $a}}), (b:P {{i: $b}}) CREATE (a)-[:{t}]->(b)", params={"a": a, "b": b})
    return n, list(enumerate(edges))


def steps(edges, node, direction, types):
    """(edge id, other end) of each relationship at `node`; a self-loop once."""
    for eid, (a, b, t) in edges:
        if types and t not in types:
            continue
        if direction in ("out", "both") and a == node:
            yield eid, b
        elif direction in ("in", "both") and b == node:
            yield eid, a


def trails(edges, start, hops):
    """The ends of the paths following `hops` ((direction, types) per hop)
    that repeat no relationship."""
    ends = []

    def walk(node, k, used):
        if k == len(hops):
            ends.append(node)
            return
        direction, types = hops[k]
        for eid, other in steps(edges, node, direction, types):
            if eid not in used:
                walk(other, k + 1, used | {eid})

    walk(start, 0, frozenset())
    return ends


ARROW = {"out": ("-", "->"), "in": ("<-", "-"), "both": ("-", "-")}


def rel(direction, types, rng=""):
    left, right = ARROW[direction]
    return f"{left}[{':' + '|'.join(types) if types else ''}{rng}]{right}"


@pytest.mark.parametrize("seed", range(4))
def test_counts_and_distinct_ends_match_path_enumeration(client, seed):
    n, edges = build(client, seed)
    rng = random.Random(100 + seed)
    choices = [(d, ts) for d in ("out", "in", "both") for ts in ((), ("R",), ("S",), ("R", "S"))]
    for _ in range(12):
        hops = [rng.choice(choices) for _ in range(rng.randrange(1, 4))]
        pattern = "".join(rel(d, ts) + ("(b)" if k == len(hops) - 1 else "()") for k, (d, ts) in enumerate(hops))
        text = f"MATCH (a:P){pattern} RETURN count(*) AS c"
        want = sum(len(trails(edges, s, hops)) for s in range(n))
        assert client.query(text).records == [[want]], text
        assert "ExpandCount" in client.query("EXPLAIN " + text).records[0][0]
    for (d, ts), lo, hi in itertools.product(choices, (0, 1), (1, 2, 3)):
        if d == "both" and lo == 1:
            continue  # kept as paths: no search of nodes there
        text = f"MATCH (a:P {{i: $s}}){rel(d, ts, f'*{lo}..{hi}')}(m) RETURN count(DISTINCT m) AS c"
        assert "VarLengthEnds" in client.query("EXPLAIN " + text, params={"s": 0}).records[0][0]
        for s in range(n):
            ends = set()
            for k in range(lo, hi + 1):
                ends.update(trails(edges, s, [(d, ts)] * k))
            assert client.query(text, params={"s": s}).records == [[len(ends)]], (text, s)
