"""Statements over a collected list of nodes, relationships, paths or maps,
from Python, each beside the same statement over a list of integers: every
row an UNWIND or a FOREACH makes after the WITH holds the list, so a row copy
that copied it would make the statement quadratic in N. The store holds N :P
nodes, each with one :R relationship to a :Q node.

Each statement runs once, in a child process of its own (on a store of its
own), and the child prints the processor time of the statement alone. With
several --python interpreters (each with its own kestravel module installed,
say two builds' .venv/bin/python), every statement runs under each in turn,
and the times are printed side by side.

usage: entity_lists.py [SIZES] [--python PY ...] [--integers]
  SIZES: comma-separated N (default 5000,20000)
  --integers: also the statement over integers, for each interpreter
"""
import argparse
import subprocess
import sys

CASES = [
    ("UNWIND nodes",
     "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n RETURN count(n)",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS n RETURN count(n)"),
    ("UNWIND relationships",
     "MATCH ()-[r:R]->() WITH collect(r) AS rs UNWIND rs AS r RETURN count(r)",
     "MATCH ()-[r:R]->() WITH collect(id(r)) AS rs UNWIND rs AS r RETURN count(r)"),
    ("UNWIND paths",
     "MATCH p = (:P)-[:R]->() WITH collect(p) AS ps UNWIND ps AS p RETURN count(p)",
     "MATCH p = (:P)-[:R]->() WITH collect(length(p)) AS ps UNWIND ps AS p RETURN count(p)"),
    ("index by UNWIND",
     "MATCH (a:P) WITH collect(a) AS ns UNWIND range(0, size(ns) - 1) AS i RETURN count(ns[i])",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND range(0, size(ns) - 1) AS i RETURN count(ns[i])"),
    ("FOREACH",
     "MATCH (a:P) WITH collect(a) AS ns FOREACH (n IN ns | SET n.z = 1) RETURN size(ns)",
     "MATCH (a:P) WITH collect(a.id) AS ns MATCH (q:Q {id: 0}) FOREACH (i IN ns | SET q.z = i) RETURN size(ns)"),
    ("UNWIND maps",
     "MATCH (a:P) WITH collect({n: a}) AS ms UNWIND ms AS m RETURN count(m)",
     "MATCH (a:P) WITH collect({n: a.id}) AS ms UNWIND ms AS m RETURN count(m)"),
]

CHILD = r"""
import sys, time, kestravel
n, text = int(sys.argv[1]), sys.argv[2]
db = kestravel.KestravelClient.embedded()
db.query("UNWIND range(0, $last) AS i CREATE (:P {id: i})-[:R]->(:Q {id: i})", params={"last": n - 1})
start = time.process_time()
try:
    db.query(text)
    print("%.3f" % (time.process_time() - start))
except Exception as e:
    print("%s after %.1f s" % (str(e).splitlines()[0][:40], time.process_time() - start))
"""


def run(python, n, text):
    out = subprocess.run([python, "-c", CHILD, str(n), text], capture_output=True, text=True)
    if out.returncode != 0:
        return "failed: " + out.stderr.strip().splitlines()[-1][:40]
    return out.stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sizes", nargs="?", default="5000,20000")
    parser.add_argument("--python", action="append", default=None)
    parser.add_argument("--integers", action="store_true")
    args = parser.parse_args()
    pythons = args.python or [sys.executable]
    sizes = [int(s) for s in args.sizes.split(",")]
    columns = [f"entities {i}" for i in range(len(pythons))]
    if args.integers:
        columns += [f"integers {i}" for i in range(len(pythons))]
    for i, p in enumerate(pythons):
        print(f"# {i}: {p}")
    print(f"{'case':22} {'N':>7}  " + "  ".join(f"{c:>12}" for c in columns), flush=True)
    for name, entities, integers in CASES:
        for n in sizes:
            times = [run(p, n, entities) for p in pythons]
            if args.integers:
                times += [run(p, n, integers) for p in pythons]
            print(f"{name:22} {n:>7}  " + "  ".join(f"{t:>12}" for t in times), flush=True)


if __name__ == "__main__":
    main()
