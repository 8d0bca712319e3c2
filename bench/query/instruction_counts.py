"""Instructions of list and value statements, build against build, under callgrind.

Each statement runs in a fresh interpreter under callgrind, once per build,
after the set-up it needs (nodes to SET, rows to CREATE, a long text, a
graph of hops). Only the statement is counted: the program calls a marker
function (os.getppid) right before and right after it, callgrind dumps its
counts before each call of the marker (--dump-before), and the dump between
the two markers is the statement alone (the query call, its parameters and
its few-row answer), set-up, import and start-up left out.

usage: instruction_counts.py OLD [OLD ...] NEW [--jobs N] [--only TEXT] [--every] [--keep DIR]

    e.g. instruction_counts.py c45ddc8=/work/ref-c45ddc8 c933600=/work/ref-c933600 .

A build is a path, or LABEL=PATH: a checkout whose .venv holds the
installed module (scripts/setup), or a directory from which `import
kestravel` finds it (a site-packages). The last build is the new one. Each
statement names the build it is held against (c45ddc8, or c933600 for the
last four): it runs in that build, when one of the builds given is so
labelled (else in the first), and in the new one; --every runs it in every
build. The table gives each count and the new build's ratio to the
statement's reference. All builds answer each statement alike, or the
program says which differ. --keep DIR keeps the callgrind files
(DIR/<statement>-<label>.out) for callgrind_annotate.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

# The set-ups, run by the measured interpreter before the first marker.
# Each is Python source with `db` the client and `random` seeded.
NODES = """
rows = [{"id": i, "name": f"name{i}", "score": (i % 1000) / 7.0} for i in range(25_000)]
db.query("UNWIND $rows AS r CREATE (:C {id: r.id, name: r.name, score: r.score})", params={"rows": rows})
"""
ROWS = """
params = {"rows": [{"id": i, "name": f"name{i}", "score": (i % 1000) / 7.0} for i in range(25_000)]}
"""
WORDS = ["the", "graph", "of", "a", "node", "and", "its", "relationship", "to", "value", "list", "map",
         "query", "with", "every", "row", "text", "is", "in", "store", "property", "label", "count"]
TEXT = """
words = {words!r}
parts, size = [], 0
while size < {mb} * 1_000_000:
    w = words[random.randrange(len(words))]
    parts.append(w)
    size += len(w) + 1
db.query("CREATE (:T {{t: $t}})", params={{"t": " ".join(parts)}})
"""
HOPS = """
db.query("UNWIND range(0, 1999) AS i CREATE (:N {id: i})")
pairs = [{"a": a, "b": random.randrange(2000)} for a in range(2000) for _ in range(4)]
db.query("CREATE INDEX ON :N(id)")
db.query("UNWIND $p AS p MATCH (a:N {id: p.a}), (b:N {id: p.b}) CREATE (a)-[:E]->(b)", params={"p": pairs})
"""


def text_setup(mb):
    return TEXT.format(words=WORDS, mb=mb)


TEN_CONJUNCTS_NODES = ("MATCH (n:C) WHERE n.id >= 0 AND n.id < 100000000 AND n.score >= 0 AND n.score < 1000 "
                       "AND n.name <> 'x' AND n.id <> -1 AND n.id % 1 = 0 AND n.score <> -1.0 "
                       "AND n.name STARTS WITH 'n' AND n.id + 1 > 0 RETURN count(n)")
TEN_CONJUNCTS_ROWS = ("UNWIND range(1, 30000) AS i WITH i WHERE i > 0 AND i < 1000000 AND i % 1 = 0 AND i <> 7 "
                      "AND i + 1 > 1 AND i * 2 > 0 AND i - 1 >= 0 AND i >= 1 AND i <= 30000 AND i <> -1 "
                      "RETURN count(i)")

# (name, set-up, statement, parameters from the set-up's `params` or none,
# the build it is held against: its label among the builds given).
# A read under callgrind runs some 50 times slower (more on a busy machine)
# and still meets the read path's 45-second deadline: the sizes keep each
# statement to a few hundred million instructions (a quadratic reduce over
# 5,000 elements, 25,000 rows to sort, 80,000 to 200,000 rows to group,
# count or collect), and a run that times out is tried again.
# The builds the statements are held against: the one before the iterative
# walks, and (the last four) the one before the round that made them dearer.
OLD = "c45ddc8"
LATE = "c933600"

STATEMENTS = [
    ("reduce acc + x", "", "RETURN size(reduce(acc = [], x IN range(1, 5000) | acc + x))", False, OLD),
    ("range = range", "", "RETURN range(1, 75000) = range(1, 75000)", False, OLD),
    ("ORDER BY [i % 100, -i]", "",
     "UNWIND range(1, 25000) AS i WITH [i % 100, -i] AS k ORDER BY k RETURN count(k)", False, OLD),
    ("SET two properties", NODES, "MATCH (n:C) SET n.x = n.id * 2, n.y = 'a'", False, OLD),
    ("UNWIND $rows CREATE", ROWS, "UNWIND $rows AS r CREATE (:C {id: r.id, name: r.name, score: r.score})", True, OLD),
    ("split 1 MB", text_setup(1), "MATCH (n:T) RETURN size(split(n.t, ' the '))", False, OLD),
    ("split 4 MB", text_setup(4), "MATCH (n:T) RETURN size(split(n.t, ' the '))", False, OLD),
    ("replace 1 MB", text_setup(1), "MATCH (n:T) RETURN size(replace(n.t, 'the', 'THE'))", False, OLD),
    ("replace 4 MB", text_setup(4), "MATCH (n:T) RETURN size(replace(n.t, 'the', 'THE'))", False, OLD),
    ("CONTAINS 1 MB", text_setup(1), "MATCH (n:T) RETURN n.t CONTAINS 'relationship of the map value'", False, OLD),
    ("CONTAINS 4 MB", text_setup(4), "MATCH (n:T) RETURN n.t CONTAINS 'relationship of the map value'", False, OLD),
    ("DISTINCT b, 1 hop", HOPS, "MATCH (a:N)-[:E*1..1]->(b) RETURN count(DISTINCT b)", False, OLD),
    ("DISTINCT b, 1..2 hops", HOPS, "MATCH (a:N)-[:E*1..2]->(b) RETURN count(DISTINCT b)", False, OLD),
    ("DISTINCT b, 1..3 hops", HOPS, "MATCH (a:N)-[:E*1..3]->(b) RETURN count(DISTINCT b)", False, OLD),
    ("WHERE 10 terms, nodes", NODES, TEN_CONJUNCTS_NODES, False, OLD),
    ("WHERE 10 terms, rows", "", TEN_CONJUNCTS_ROWS, False, OLD),
    ("count(DISTINCT i % 50000)", "", "UNWIND range(1, 150000) AS i RETURN count(DISTINCT i % 50000)", False, LATE),
    ("group by [i % 1000, i % 7]", "",
     "UNWIND range(1, 80000) AS i WITH [i % 1000, i % 7] AS k, count(*) AS c RETURN count(*)", False, LATE),
    ("[x IN range | [x]]", "", "RETURN size([x IN range(1, 200000) | [x]])", False, LATE),
    ("collect(i)", "", "UNWIND range(1, 200000) AS i RETURN size(collect(i))", False, LATE),
]

# The measured program: set-up, marker, statement, marker; its answer on
# the last line of standard output.
CHILD = """
import os, random, sys, json
sys.path.insert(0, {where!r})
import kestravel
random.seed(20261218)
db = kestravel.KestravelClient.embedded()
params = None
{setup}
os.getppid()
result = db.query({statement!r}, params=params) if {with_params} else db.query({statement!r})
os.getppid()
print(json.dumps(result.records))
"""


def module_dir(path):
    """The directory from which `import kestravel` finds the build's module."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    candidates = [path] + sorted(glob.glob(os.path.join(path, ".venv", "lib", "python*", "site-packages")))
    for c in candidates:
        if glob.glob(os.path.join(c, "kestravel", "*" + suffix)) or glob.glob(os.path.join(c, "kestravel" + suffix)):
            return os.path.abspath(c)
    sys.exit(f"no kestravel module for this interpreter ({suffix}) under {path}")


# Runs of a statement that timed out (a busy machine) before it fails.
ATTEMPTS = 3


def count(build, index, keep, attempt=1):
    """The statement's instructions in `build`, and its answer."""
    name, setup, statement, with_params, _ = STATEMENTS[index]
    label, where = build
    program = CHILD.format(where=where, setup=setup, statement=statement, with_params=with_params)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        env = dict(os.environ, PYTHONHASHSEED="0")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--dump-before=getppid",
             # Each dump names its functions in full, so that a kept one reads alone.
             "--compress-strings=no", "--compress-pos=no",
             sys.executable, "-S", "-c", program],
            capture_output=True, text=True, env=env)
        if run.returncode != 0:
            if "Query timed out" in run.stderr and attempt < ATTEMPTS:
                return count(build, index, keep, attempt + 1)
            sys.exit(f"{name} in {label} failed:\n{run.stderr[-3000:]}")
        dumps = sorted(glob.glob(out + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
        if len(dumps) != 2:
            sys.exit(f"{name} in {label}: {len(dumps)} marker dumps, not 2 (does something else call getppid?)")
        with open(dumps[1]) as f:
            totals = re.search(r"^totals:\s+(\d+)", f.read(), re.M)
        if keep:
            safe = re.sub(r"[^A-Za-z0-9]+", "_", name).strip("_")
            shutil.copy(dumps[1], os.path.join(keep, f"{safe}-{label}.out"))
        return int(totals.group(1)), json.loads(run.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="LABEL=PATH or PATH; the last is the new build")
    parser.add_argument("--jobs", type=int, default=2, help="callgrind runs at once")
    parser.add_argument("--only", help="only the statements whose name contains this text")
    parser.add_argument("--every", action="store_true", help="run every statement in every build")
    parser.add_argument("--keep", help="keep each statement's callgrind file in this directory")
    args = parser.parse_args()
    if len(args.builds) < 2:
        parser.error("give at least two builds")
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    builds = []
    for b in args.builds:
        label, _, path = b.rpartition("=")
        label = label or os.path.basename(os.path.normpath(path))
        builds.append((label, module_dir(path)))
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    chosen = [i for i, s in enumerate(STATEMENTS) if not args.only or args.only in s[0]]
    new = len(builds) - 1
    labels = [label for label, _ in builds]

    def reference(i):
        ref = STATEMENTS[i][4]
        return labels.index(ref) if ref in labels[:new] else 0

    runs = {(i, b) for i in chosen for b in (range(len(builds)) if args.every else (reference(i), new))}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {key: pool.submit(count, builds[key[1]], key[0], args.keep) for key in sorted(runs)}
        results = {key: f.result() for key, f in futures.items()}

    olds = range(new) if args.every else sorted({reference(i) for i in chosen})
    head = ["statement"] + [f"{labels[b]} (M)" for b in olds] + [f"{labels[new]} (M)", "new/reference"]
    rows = []
    for i in chosen:
        counts = {b: results[(i, b)][0] for b in range(len(builds)) if (i, b) in results}
        answers = {json.dumps(results[(i, b)][1]) for b in counts}
        name = STATEMENTS[i][0] + ("" if len(answers) == 1 else "  (answers differ!)")
        rows.append([name] + [f"{counts[b] / 1e6:,.1f}" if b in counts else "" for b in olds] +
                    [f"{counts[new] / 1e6:,.1f}", f"{counts[new] / counts[reference(i)]:.3f}"])
    widths = [max(len(r[k]) for r in rows + [head]) for k in range(len(head))]
    for r in [head] + rows:
        print("  ".join(r[0].ljust(widths[0]) if k == 0 else r[k].rjust(widths[k]) for k in range(len(r))))
    print()
    for i in chosen:
        print(f"{STATEMENTS[i][0]}: {STATEMENTS[i][2]}")


if __name__ == "__main__":
    main()
