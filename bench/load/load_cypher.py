"""Loading through Cypher UNWIND batches, as the comparison benchmark loads:
persons with four properties, then KNOWS relationships matched by an
indexed id. Prints rows per second for each load and the resident bytes
per node and per relationship the load left behind.

usage: load_cypher.py PERSONS [--per-node 10] [--batch 10000] [--no-rels] [--rows-in-timing]
The rows are built before the clock starts, so the figures are the
module's own; with --rows-in-timing each batch of persons is built inside
the timing, as bench/compare.sh times a load (the bytes per node then
include the memory Python keeps from the rows). CPU time is printed beside
the wall time: on a busy machine it is the steadier figure.
"""
import argparse
import gc
import os
import random
import sys
import time

import kestravel

NODE_CREATE = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})"
REL_CREATE = ("UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) "
              "CREATE (a)-[:KNOWS]->(b)")


def timed_load(db, statement, batches, count, what, unit, rss_before):
    """Runs `statement` once per batch of rows and prints the rate, wall and
    CPU, and the resident bytes the load added per row."""
    t, c = time.perf_counter(), time.process_time()
    for rows in batches:
        db.query(statement, params={"rows": rows})
    wall, cpu = time.perf_counter() - t, time.process_time() - c
    grown = rss() - rss_before
    print(f"{what} {count}: {wall:.3f} s, {count / wall / 1e3:.0f}K/s, {wall / count * 1e6:.2f} us/{unit} "
          f"(CPU {cpu:.3f} s, {count / cpu / 1e3:.0f}K/s), {grown / count:.0f} B/{unit}", flush=True)


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("persons", type=int)
    ap.add_argument("--per-node", type=int, default=10)
    ap.add_argument("--batch", type=int, default=10_000)
    ap.add_argument("--no-rels", action="store_true")
    ap.add_argument("--no-index", action="store_true", help="persons only, without the id index")
    ap.add_argument("--rows-in-timing", action="store_true",
                    help="build each batch of persons inside the timing, as the comparison does")
    a = ap.parse_args()
    n, batch = a.persons, a.batch
    rng = random.Random(20261214)
    # Age and city drawn row by row, in the order the rows come.
    drawn = [(rng.randrange(18, 80), f"city{rng.randrange(50):02d}") for _ in range(n)]

    def person_batch(lo):
        return [{"id": i, "name": f"person{i}", "age": drawn[i][0], "city": drawn[i][1]}
                for i in range(lo, min(n, lo + batch))]

    starts = range(0, n, batch)
    people = (person_batch(lo) for lo in starts) if a.rows_in_timing else [person_batch(lo) for lo in starts]
    m = 0 if a.no_rels else n * a.per_node
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]
    knows = [[list(p) for p in pairs[lo:lo + batch]] for lo in range(0, m, batch)]
    del pairs
    gc.collect()

    db = kestravel.KestravelClient.embedded()
    if not a.no_index:
        db.query("CREATE INDEX FOR (n:Person) ON (n.id)")
    elif m:
        sys.exit("--no-index needs --no-rels: relationships are matched by the indexed id")
    rss0 = rss()
    timed_load(db, NODE_CREATE, people, n, "nodes", "node", rss0)
    if m:
        timed_load(db, REL_CREATE, knows, m, "rels", "rel", rss())
    s = db.status()
    assert s.nodes == n and s.edges == m, (s.nodes, s.edges)


if __name__ == "__main__":
    sys.exit(main())
