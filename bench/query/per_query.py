"""The fixed cost of one query from Python: indexed point lookups, one query
each, on an indexed :Person id, as the comparison benchmark runs them
(`MATCH (n:Person {id: $id}) RETURN n.name, n.age, n.city`), `RETURN 1`, and
a relationship load in batches of 10,000 (`UNWIND $rels AS r MATCH ...
CREATE (a)-[:KNOWS]->(b)`). Prints microseconds per query (per relationship
for the load), best of several rounds (wall and CPU).

--sigint chooses SIGINT's disposition while the calls run: Python's own
handler (default), ignored (as in a job started in the background), or a
handler of the program's (as a web server installs): a call should cost the
same in each.

usage: per_query.py [PERSONS] [--lookups 1000] [--rounds 7] [--sigint default|ignored|handler]
"""
import argparse
import random
import signal
import time

import kestravel

LOOKUP = "MATCH (n:Person {id: $id}) RETURN n.name, n.age, n.city"
NODE_CREATE = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})"
REL_CREATE = "UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) CREATE (a)-[:KNOWS]->(b)"
REL_BATCH = 10_000
SIGINT_DISPOSITIONS = {
    "default": signal.default_int_handler,
    "ignored": signal.SIG_IGN,
    "handler": lambda signum, frame: None,
}
CITIES = ["Oslo", "Lima", "Pune", "Kyiv", "Baku", "Rome"]


def best_per_query(run, count, rounds):
    """The best per-query time of `rounds` rounds, wall and CPU, in µs."""
    wall, cpu = [], []
    for _ in range(rounds):
        t, c = time.perf_counter(), time.process_time()
        run()
        wall.append((time.perf_counter() - t) / count * 1e6)
        cpu.append((time.process_time() - c) / count * 1e6)
    return min(wall), min(cpu)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("persons", nargs="?", type=int, default=100_000)
    parser.add_argument("--lookups", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sigint", choices=sorted(SIGINT_DISPOSITIONS), default="default")
    args = parser.parse_args()
    signal.signal(signal.SIGINT, SIGINT_DISPOSITIONS[args.sigint])

    db = kestravel.KestravelClient.embedded()
    db.query("CREATE INDEX FOR (n:Person) ON (n.id)")
    for lo in range(0, args.persons, 10_000):
        rows = [{"id": i, "name": f"p{i}", "age": i % 90, "city": CITIES[i % len(CITIES)]}
                for i in range(lo, min(args.persons, lo + 10_000))]
        db.query(NODE_CREATE, params={"rows": rows})
    ids = [random.Random(i).randrange(args.persons) for i in range(args.lookups)]

    def lookups():
        for i in ids:
            db.query(LOOKUP, params={"id": i}).records

    def return_one():
        for _ in ids:
            db.query("RETURN 1").records

    # Every lookup finds its person.
    assert all(db.query(LOOKUP, params={"id": i}).records == [[f"p{i}", i % 90, CITIES[i % len(CITIES)]]]
               for i in ids[:50])
    for name, run in (("point lookup by indexed id", lookups), ("RETURN 1", return_one)):
        wall, cpu = best_per_query(run, len(ids), args.rounds)
        print(f"{name:28s} {wall:7.2f} µs/query wall  {cpu:7.2f} µs/query CPU  "
              f"({len(ids)} queries, best of {args.rounds}, {args.persons} persons, SIGINT {args.sigint})")

    # One batch of relationships a round, between random persons.
    rng = random.Random(7)
    batches = [[{"a": rng.randrange(args.persons), "b": rng.randrange(args.persons)} for _ in range(REL_BATCH)]
               for _ in range(args.rounds)]
    batch = iter(batches)
    wall, cpu = best_per_query(lambda: db.query(REL_CREATE, params={"rels": next(batch)}), REL_BATCH, args.rounds)
    print(f"{'relationship load':28s} {wall:7.2f} µs/rel wall    {cpu:7.2f} µs/rel CPU    "
          f"({REL_BATCH} a batch, best of {args.rounds}, {args.persons} persons, SIGINT {args.sigint})")


if __name__ == "__main__":
    main()
