"""The grouped count of the comparison benchmark alone, from Python:
`MATCH (n:Person) WHERE n.age > 30 RETURN n.city, count(*)` over persons with
the comparison's ages (18..79) and 50 cities. Prints milliseconds per query,
best and median of several rounds.

usage: grouped_count.py [PERSONS] [--rounds 40]
"""
import argparse
import random
import time

import kestravel

NODE_CREATE = "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, age: r.age, city: r.city})"
AGGREGATE = "MATCH (n:Person) WHERE n.age > 30 RETURN n.city, count(*)"
CITIES = [f"city{i:02d}" for i in range(50)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("persons", nargs="?", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()

    rng = random.Random(20261214)
    ages = [rng.randrange(18, 80) for _ in range(args.persons)]
    cities = [CITIES[rng.randrange(len(CITIES))] for _ in range(args.persons)]
    db = kestravel.KestravelClient.embedded()
    for lo in range(0, args.persons, 10_000):
        rows = [{"id": i, "name": f"person{i}", "age": ages[i], "city": cities[i]}
                for i in range(lo, min(args.persons, lo + 10_000))]
        db.query(NODE_CREATE, params={"rows": rows})

    # The answer is the count of each city among the persons over 30.
    want = {}
    for age, city in zip(ages, cities):
        if age > 30:
            want[city] = want.get(city, 0) + 1
    assert {city: n for city, n in db.query(AGGREGATE).records} == want

    times = []
    for _ in range(args.rounds):
        start = time.perf_counter()
        db.query(AGGREGATE).records
        times.append(time.perf_counter() - start)
    times.sort()
    print(f"grouped count by city: best {times[0] * 1e3:.2f} ms, median {times[len(times) // 2] * 1e3:.2f} ms "
          f"({args.persons} persons, {args.rounds} rounds)")


if __name__ == "__main__":
    main()
