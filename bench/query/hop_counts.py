"""The hop counts of the comparison benchmark alone, from Python, and the
distinct nodes within 1 to 3 hops: on the comparison's graph (persons with an
index on id, power-law KNOWS, 100 start persons), each statement from the 100
starts at once. Answers are checked against plain Python first. Prints
milliseconds per statement, best and median of several rounds.

usage: hop_counts.py [PERSONS] [--rounds 20] [--again-after SECONDS]
With --again-after the statements are timed once more after that many
seconds idle (the kernel moves the store's tables onto huge pages in the
background); the process's memory on huge pages is printed at each timing.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "compare"))

import data as D  # noqa: E402
import kestravel  # noqa: E402
from systems import NODE_CREATE, REL_CREATE, hop_query, batches  # noqa: E402

REACH = ("UNWIND $ids AS i MATCH (a:Person {id: i})-[:KNOWS*1..3]->(m) "
         "RETURN i, count(DISTINCT m)")


def reach_count(out, start, hops):
    """Nodes at the end of a path of 1..hops relationships from `start` that
    repeats no relationship: those within `hops` by breadth-first search, the
    start only when a cycle of at most `hops` leads back to it."""
    seen = {start}
    frontier = [start]
    back = False
    for _ in range(hops):
        nxt = []
        for v in frontier:
            for w in out[v]:
                w = int(w)
                if w == start:
                    back = True
                elif w not in seen:
                    seen.add(w)
                    nxt.append(w)
        frontier = nxt
    return len(seen) - 1 + (1 if back else 0)


def huge_page_bytes():
    """Anonymous memory of this process on huge pages (0 where not known)."""
    try:
        with open("/proc/self/smaps_rollup") as f:
            for line in f:
                if line.startswith("AnonHugePages:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def time_all(db, ids, rounds, when):
    print(f"-- {when}: {huge_page_bytes() / 2**20:.0f} MB on huge pages", flush=True)
    for hops in (1, 2, 3):
        best, median = timed(db, hop_query(hops), ids, rounds)
        print(f"hop{hops} count(*): best {best:.2f} ms, median {median:.2f} ms", flush=True)
    best, median = timed(db, REACH, ids, rounds)
    print(f"reach *1..3 count(DISTINCT m): best {best:.2f} ms, median {median:.2f} ms", flush=True)


def timed(db, text, ids, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        db.query(text, params={"ids": ids}).records
        times.append(time.perf_counter() - start)
    times.sort()
    return times[0] * 1e3, times[len(times) // 2] * 1e3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("persons", nargs="?", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--again-after", type=float, default=0,
                        help="time the statements again after this many seconds idle")
    args = parser.parse_args()

    g = D.make_graph(args.persons)
    db = kestravel.KestravelClient.embedded()
    db.query("CREATE INDEX FOR (n:Person) ON (n.id)")
    for lo, hi in batches(int(g["n"])):
        db.query(NODE_CREATE, params={"rows": D.person_rows(g, lo, hi)})
    for lo, hi in batches(len(g["src"])):
        db.query(REL_CREATE, params={"rows": D.knows_rows(g, lo, hi)})
    ids = [int(i) for i in g["starts"]]
    out = D.out_lists(g)

    for hops in (1, 2, 3):
        want = sum(D.trail_count(out, s, hops) for s in ids)
        assert db.query(hop_query(hops), params={"ids": ids}).records[0][0] == want
    want = {s: reach_count(out, s, 3) for s in ids}
    got = {i: n for i, n in db.query(REACH, params={"ids": ids}).records}
    assert got == {s: n for s, n in want.items() if n > 0}, "distinct reach differs"

    time_all(db, ids, args.rounds, "after the load")
    if args.again_after > 0:
        time.sleep(args.again_after)
        time_all(db, ids, args.rounds, f"{args.again_after:.0f} s later")
    print(f"({args.persons} persons, {len(g['src'])} KNOWS, {len(ids)} starts, {args.rounds} rounds)")


if __name__ == "__main__":
    main()
