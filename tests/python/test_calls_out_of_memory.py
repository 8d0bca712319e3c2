"""Every call that runs out of memory raises MemoryError with the README's
text, and the process goes on: EXPLAIN and PROFILE (whose statistics fill
tables of their own), the algorithm methods (whose views are read by
several threads in a large graph), vector_search and the vector
procedure, each run in a child process under a soft address-space limit
(RLIMIT_AS) a little above what the child holds, at a range of such
limits. The limit alone would leave the call the memory the child's heap
holds free (what building the store freed): before each limited call the
child takes that memory itself, in blocks until its heap must grow, and
gives it back after; and the child has one heap (MALLOC_ARENA_MAX=1), as
the heaps of other threads would serve the call from room they mapped
before the limit. Each
outcome is counted: an answer, or MemoryError with the text of the call's
kind; after each, the same call without the limit answers as before, and
the child ends normally (a process ended by the C++ runtime or the loader
fails the test). No timing is measured."""
import json
import os
import subprocess
import sys
import textwrap

# Wall time after which a child is taken as hung (a guard only).
CHILD_TIMEOUT = 3600.0

STATEMENT = "Out of memory: the statement changed nothing"
CALL = "Out of memory: the call changed nothing"
VECTOR = "Out of memory: the vector index is unchanged"
RESULT = "Out of memory: the call completed, but its result could not be made"

PRELUDE = textwrap.dedent("""\
    import ctypes, json, resource
    import kestravel

    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    BLOCK = 1 << 16
    blocks = (ctypes.c_void_p * (1 << 18))()

    def address_space():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
        raise RuntimeError("no VmSize")

    def take_free_heap():
        # Blocks of the heap's free memory until the heap must grow; their
        # count.
        start = address_space()
        n = 0
        while n + 64 <= len(blocks) and address_space() == start:
            for _ in range(64):
                blocks[n] = libc.malloc(BLOCK)
                n += 1
        return n

    def give_back(n):
        for i in range(n):
            libc.free(blocks[i])
            blocks[i] = None

    def outcomes(call, headrooms, before=lambda: None):
        # Each headroom: before(), then the call under a soft limit that
        # much above what the child holds (its heap's free memory taken),
        # then the same call without a limit.
        seen = {}
        for headroom in headrooms:
            before()
            taken = take_free_heap()
            resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, resource.RLIM_INFINITY))
            try:
                call()
                kind = "answer"
            except Exception as e:
                kind = type(e).__name__ + ": " + str(e)
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
                give_back(taken)
            seen[kind] = seen.get(kind, 0) + 1
            call()
        return seen

    c = kestravel.KestravelClient.embedded()
    """)


def run_child(body):
    """Runs `body` after PRELUDE in a new interpreter; the JSON it prints
    last."""
    code = PRELUDE + textwrap.dedent(body)
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    p = subprocess.run([sys.executable, "-"], input=code, capture_output=True, text=True, timeout=CHILD_TIMEOUT,
                       env=env)
    assert p.returncode == 0, p.stderr[-2000:]
    return json.loads(p.stdout.strip().splitlines()[-1])


def check(counts, allowed):
    """Every outcome an answer or MemoryError with one of the allowed
    texts, and at least one MemoryError."""
    texts = {"MemoryError: " + text for text in allowed}
    assert set(counts) <= texts | {"answer"}, counts
    assert sum(n for kind, n in counts.items() if kind != "answer") > 0, counts


def test_explain_and_profile_that_run_out_of_memory_raise_memory_error():
    # 50,000 labels of one node each: the statistics' label counts and
    # their text take a few megabytes.
    result = run_child("""
        for start in range(0, 50000, 2000):
            c.execute_script(";".join(f"CREATE (:L{i} {{p: {i}, q: 'x{i}'}})" for i in range(start, start + 2000)))
        headrooms = [i << 19 for i in range(1, 25)]
        counts = {
            "explain": outcomes(lambda: c.explain("MATCH (n:L7) RETURN count(n)"), headrooms),
            "profile": outcomes(lambda: c.profile("MATCH (n:L7) RETURN count(n)"), headrooms),
            "EXPLAIN": outcomes(lambda: c.query("EXPLAIN MATCH (n:L7) RETURN count(n)"), headrooms),
        }
        after = c.query("MATCH (n) RETURN count(n) AS n").records
        print(json.dumps({"counts": counts, "after": after}))
        """)
    for name, counts in result["counts"].items():
        check(counts, [STATEMENT, RESULT])
    assert result["after"] == [[50000]]


def test_algorithm_methods_and_vector_calls_that_run_out_of_memory_raise_memory_error():
    # 300,000 relationships: the views are read by several threads.
    result = run_child("""
        c.query("UNWIND range(1, 30000) AS i CREATE (:B {i: i})")
        for start in range(0, 300000, 50000):
            c.query(f"UNWIND range({start}, {start + 49999}) AS j "
                    "MATCH (a:B {i: j % 30000 + 1}), (b:B {i: (j * 7919) % 30000 + 1}) CREATE (a)-[:L {w: j % 13}]->(b)")
        c.create_vector_index("V", "v", 8)
        ids = [row[0] for row in c.query("UNWIND range(1, 20000) AS i CREATE (v:V) RETURN id(v) AS id").records]
        for n, node in enumerate(ids):
            c.add_vector("V", "v", node, [float((n * (d + 3)) % 17) + 0.5 for d in range(8)])
        headrooms = [i << 19 for i in range(0, 16)]
        # A change before each limited call: its view is built again, under
        # the limit.
        change = lambda: c.query("MATCH (n:B {i: 1}) SET n.t = coalesce(n.t, 0) + 1")
        counts = {
            "dijkstra": outcomes(lambda: c.dijkstra(1, 2, weight_property="w"), headrooms, change),
            "page_rank": outcomes(lambda: c.page_rank(), headrooms, change),
            "wcc": outcomes(lambda: c.wcc(), headrooms, change),
            "vector_search": outcomes(lambda: c.vector_search("V", "v", [0.5] * 8, 20000), headrooms),
            "queryNodes": outcomes(lambda: c.query("CALL db.index.vector.queryNodes('V', 'v', $q, 20000) "
                                                   "YIELD node, score RETURN id(node), score", params={"q": [0.5] * 8}),
                                   headrooms),
        }
        again = len(c.vector_search("V", "v", [0.5] * 8, 5))
        print(json.dumps({"counts": counts, "again": again}))
        """)
    counts = result["counts"]
    for name in ("dijkstra", "page_rank", "wcc"):
        check(counts[name], [CALL, RESULT])
    check(counts["vector_search"], [VECTOR, RESULT])
    check(counts["queryNodes"], [STATEMENT, RESULT])
    assert result["again"] == 5
