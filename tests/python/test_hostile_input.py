"""Hostile and oversized input: each case runs in a child process under a
4 GB address-space limit and must end with exit code 0, having got an
answer or a clean error (a Python exception with a clear text), within
its bound of processor time. The bounds count the child's processor time,
not the wall clock, so other work on the machine does not reach them; the
targets are far lower."""
import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

ADDRESS_SPACE = 4 << 30
# Wall time after which a child is taken as hung (its own bound is one of
# processor time, well below).
CHILD_TIMEOUT = 3600.0

PRELUDE = textwrap.dedent("""\
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))
    import kestravel
    c = kestravel.KestravelClient.embedded()

    def outcome(call):
        try:
            return ("answer", call())
        except Exception as e:
            return (type(e).__name__, str(e))
    """)


def children_cpu_seconds():
    """Processor time (user and system) of the children waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_child(body):
    """Runs `body` after PRELUDE in a new interpreter; (exit code, stdout,
    stderr, processor seconds of the child)."""
    code = PRELUDE.format(limit=ADDRESS_SPACE) + textwrap.dedent(body)
    before = children_cpu_seconds()
    p = subprocess.run([sys.executable, "-"], input=code, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    return p.returncode, p.stdout, p.stderr, children_cpu_seconds() - before


def chain(n, op="+", term="1"):
    return f" {op} ".join([term] * n)


# (name, body printing repr(outcome(...)), what the printed outcome holds,
#  seconds allowed)
CASES = [
    # Long flat expressions: a chain of one operator is no nesting.
    ("sum of 4,000 terms", "print(outcome(lambda: c.query('RETURN ' + %r).records))" % chain(4000),
     "('answer', [[4000]])", 5),
    ("sum of 1,001 terms", "print(outcome(lambda: c.query('RETURN ' + %r).records))" % chain(1001),
     "('answer', [[1001]])", 5),
    ("sum of 100,000 terms", "print(outcome(lambda: c.query('RETURN ' + %r).records))" % chain(100000),
     "('answer', [[100000]])", 5),
    ("sum of 100,002 terms", "print(outcome(lambda: c.query('RETURN ' + %r).records))" % chain(100002),
     "Expression too long (more than 100000 operators in a chain)", 5),
    ("AND chain of 3,000 conditions",
     "c.query('CREATE (:P {x: 1})')\n"
     "print(outcome(lambda: c.query('MATCH (n:P) WHERE ' + %r + ' RETURN count(*) AS n').records))"
     % chain(3000, "AND", "n.x = 1"),
     "('answer', [[1]])", 5),
    ("map of 20,000 keys",
     "print(outcome(lambda: c.query('RETURN size(keys({' + ', '.join(f'k{i}: {i}' for i in range(20000)) + '})) AS n')"
     ".records))",
     "('answer', [[20000]])", 5),
    # Long statements: refused with the bound named, or answered at the bound.
    ("10,000 comma-separated patterns",
     "print(outcome(lambda: c.query('MATCH ' + ', '.join(f'(a{i})' for i in range(10000)) + ' RETURN 1')))",
     "a pattern list has more than 1000 comma-separated patterns", 5),
    ("1,000 comma-separated patterns",
     "print(outcome(lambda: c.query('MATCH ' + ', '.join(f'(a{i})' for i in range(1000)) + ' RETURN 1').records))",
     "('answer', [])", 10),
    ("10,000 MATCH clauses",
     "print(outcome(lambda: c.query(' '.join(f'MATCH (a{i})' for i in range(10000)) + ' RETURN 1')))",
     "Statement too large: more than 1000 clauses", 5),
    ("999 MATCH clauses",
     "print(outcome(lambda: c.query(' '.join(f'MATCH (a{i})' for i in range(999)) + ' RETURN 1').records))",
     "('answer', [])", 10),
    ("30,000 WITH clauses",
     "print(outcome(lambda: c.query(' '.join('WITH 1 AS x' for i in range(30000)) + ' RETURN x')))",
     "Statement too large: more than 1000 clauses", 5),
    ("999 WITH clauses",
     "print(outcome(lambda: c.query(' '.join('WITH 1 AS x' for i in range(999)) + ' RETURN x').records))",
     "('answer', [[1]])", 10),
    ("a path of 4,000 relationships",
     "print(outcome(lambda: c.query('MATCH (a0)' + ''.join(f'-->(a{i})' for i in range(1, 4001)) + ' RETURN 1')))",
     "a path pattern has more than 1000 relationships", 5),
    ("a path of 1,000 relationships",
     "print(outcome(lambda: c.query('MATCH (a0)' + ''.join(f'-->(a{i})' for i in range(1, 1001)) + ' RETURN 1')"
     ".records))",
     "('answer', [])", 10),
    # The whole statement is bounded, whichever dimension it grows in: a
    # MATCH of 1,000 patterns of 30 hops (each dimension within its own
    # bound) once ran out of stack in the operators' pulls.
    ("1,000 patterns of 30 relationships",
     "print(outcome(lambda: c.query('MATCH ' + ', '.join(f'(a{i})' + '-->()' * 30 for i in range(1000))"
     " + ' RETURN count(*) AS n')))",
     "Statement too large: more than 2500 clauses, patterns and relationships together outside CREATE", 5),
    ("80 patterns of 30 relationships",
     "print(outcome(lambda: c.query('MATCH ' + ', '.join(f'(a{i})' + '-->()' * 30 for i in range(80))"
     " + ' RETURN count(*) AS n').records))",
     "('answer', [[0]])", 10),
    # At the bound, the deepest chain of operators a statement can make:
    # variable-length steps with property tests, all on one chain (the
    # paths go on from each other's ends).
    ("variable-length steps at the size bound",
     "parts = [f'(e{p})' + '-[*1..2]->({x: 1})' * 830 + f'-[*1..2]->(e{p + 1})' for p in range(3)]\n"
     "print(outcome(lambda: c.query('MATCH ' + ', '.join(parts) + ' RETURN count(*) AS n').records))",
     "('answer', [[0]])", 10),
    ("a CREATE of 2,400 relationships",
     "c.query('CREATE (e0:N)' + '-[:R]->(:N)' * 799 + '-[:R]->(e1:N), (e1)' + '-[:R]->(:N)' * 799 + "
     "'-[:R]->(e2:N), (e2)' + '-[:R]->(:N)' * 800)\n"
     "print(outcome(lambda: c.query('MATCH ()-[r:R]->() RETURN count(r) AS n').records))",
     "('answer', [[2400]])", 10),
    # Nested pattern comprehensions multiply their work: refused past the budget.
    ("100 nested pattern comprehensions",
     "q = '1'\n"
     "for _ in range(100): q = f'size([(n)-->() | {q}])'\n"
     "c.query('CREATE (a)-[:R]->(b), (a)-[:R]->(c)')\n"
     "print(outcome(lambda: c.query('MATCH (n) RETURN ' + q)))",
     "Pattern expressions too costly", 10),
    # Parameters.
    ("a list shared thirty times over",
     "x = [1]\n"
     "for _ in range(30): x = [x, x]\n"
     "print(outcome(lambda: c.query('RETURN size($x)', params={'x': x})))",
     "('ValueError', 'a parameter value holds more than 67108864 elements", 5),
    ("a list emptied by its own elements",
     "class Evil:\n"
     "    def __init__(self, items): self.items = items\n"
     "    def __index__(self): self.items.clear(); return 7\n"
     "    def __float__(self): self.items.clear(); return 7.0\n"
     "items = []\n"
     "items.extend(Evil(items) for _ in range(50))\n"
     "print(outcome(lambda: c.query('RETURN size($x) AS n', params={'x': items}).records))\n"
     "items = []\n"
     "items.extend(Evil(items) for _ in range(3))\n"
     "c.create_vector_index('V', 'v', 3)\n"
     "c.query('CREATE (:V)')\n"
     "print(outcome(lambda: c.add_vector('V', 'v', 0, items)))\n"
     "items = []\n"
     "items.extend(Evil(items) for _ in range(3))\n"
     "print(outcome(lambda: c.vector_search('V', 'v', items, 1)))",
     "('answer', [[50]])", 5),
    ("a complex number",
     "print(outcome(lambda: c.query('RETURN $x', params={'x': 1 + 2j})))",
     "('TypeError', \"a complex number ('complex') has no property kind", 5),
    # Errors.
    ("an error text holding NUL",
     "r = outcome(lambda: c.query('RETURN \"a\\x00b\" +'))\n"
     "print(r[0], '\\x00b' in r[1], r[1].endswith('= expected atom'))",
     "RuntimeError True True", 5),
    ("a parse error on a 4 MB line",
     "r = outcome(lambda: c.query('RETURN [' + '1, ' * 1000000 + ']]'))\n"
     "print(r[0], len(r[1]) < 1000, len(r[1].splitlines()))",
     "RuntimeError True 6", 10),
]


@pytest.mark.parametrize(("body", "expected", "seconds"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hostile_input_ends_cleanly(body, expected, seconds):
    code, out, err, took = run_child(body)
    assert code == 0, f"exit code {code}; stderr: {err[-2000:]}"
    assert expected in out, out[-2000:]
    assert took < seconds, f"took {took:.1f} s of processor time"


# Growth: the cost at four times the size is at most GROWTH_BOUND times the
# cost (linear growth gives about 4, quadratic 16). Both sizes are timed in
# one child process, in interleaved rounds, so that whatever else runs on
# the machine falls on both alike; each round of one size repeats its
# statement until it has used at least ROUND_CPU seconds of the child's
# processor time, and a size's figure is its least time per call over the
# rounds. Each call's text is new (its "{tag}" replaced by a number of its
# own), so that every call parses and plans it anew, never served from a
# cache.
GROWTH_BOUND = 10
ROUNDS = 5
ROUND_CPU = 0.1

GROWTH_TIMES = textwrap.dedent("""\
    import json, sys, time
    import kestravel
    c = kestravel.KestravelClient.embedded()
    task = json.loads(sys.stdin.read())
    call = c.explain if task["explain"] else c.query
    tags = iter(range(10 ** 9))

    def run(template):
        text = template.replace("{tag}", str(next(tags)))
        try:
            call(text)
        except RuntimeError:
            pass

    def per_call(template):
        calls = 0
        start = time.process_time()
        while True:
            run(template)
            calls += 1
            used = time.process_time() - start
            if used >= task["round_cpu"]:
                return used / calls

    for template in task["templates"]:
        run(template)  # the first call of its shape out of the rounds
    best = [None] * len(task["templates"])
    for _ in range(task["rounds"]):
        for i, template in enumerate(task["templates"]):
            took = per_call(template)
            best[i] = took if best[i] is None else min(best[i], took)
    print(json.dumps(best))
    """)


def cpu_per_call(templates, explain=False):
    """Processor seconds per call of each statement template (its "{tag}"
    replaced per call), measured as described above."""
    task = {"templates": templates, "explain": explain, "rounds": ROUNDS, "round_cpu": ROUND_CPU}
    p = subprocess.run([sys.executable, "-c", GROWTH_TIMES], input=json.dumps(task), capture_output=True, text=True,
                       timeout=CHILD_TIMEOUT)
    assert p.returncode == 0, p.stderr[-2000:]
    return json.loads(p.stdout)


PLAN_SHAPES = {
    # name: statement of n relationships (or clauses), planned by EXPLAIN
    "long paths": lambda n: "MATCH " + ", ".join(f"(a{i})" + "-->()" * 600 for i in range(n // 600))
                            + " RETURN count(*) AS n",
    "patterns of 30 relationships": lambda n: "MATCH " + ", ".join(f"(a{i})" + "-->()" * 29 for i in range(n // 30))
                                              + " RETURN count(*) AS n",
    "variable-length steps with property tests": lambda n: "MATCH " + ", ".join(
        "(a)" + "-[*1..2]->({x: 1})" * (n // 4) for _ in range(4)) + " RETURN count(*) AS n",
    "MATCH clauses going on from each other": lambda n: " ".join(f"MATCH (a{i})-->(a{i + 1})" for i in range(n // 3))
                                                        + " RETURN count(*) AS n",
    "OPTIONAL MATCH clauses": lambda n: "MATCH (a0) " + " ".join(f"OPTIONAL MATCH (a{i})-->(a{i + 1})"
                                                                  for i in range(n // 3)) + " RETURN count(*) AS n",
    "a path variable and a WHERE per node": lambda n: "MATCH p = (a)" + "".join(f"-->(b{i})" for i in range(n // 3))
                                                      + " WHERE " + " AND ".join(f"b{i}.x = a.x" for i in range(n // 3))
                                                      + " RETURN count(*) AS n",
}


@pytest.mark.parametrize("shape", PLAN_SHAPES)
def test_planning_and_the_plan_text_grow_linearly(shape):
    """Parsing, planning and rendering a statement of 2,400 relationships
    (or clauses) costs at most GROWTH_BOUND times one of 600."""
    small, large = cpu_per_call([PLAN_SHAPES[shape](600) + "{tag}", PLAN_SHAPES[shape](2400) + "{tag}"],
                                explain=True)
    assert large <= GROWTH_BOUND * small, f"{small * 1000:.2f} ms, then {large * 1000:.2f} ms"


TAG = "{tag}"

NESTED = {
    # name: (text of depth d, its result named by the tag; the two depths
    # compared)
    "list comprehensions": (lambda d: "RETURN size(" + "[x IN " * d + "[1]" + " | x]" * d + f") AS v{TAG}",
                            (50, 200)),
    "EXISTS subqueries": (lambda d: "MATCH (n) WHERE " + "EXISTS { MATCH (n)-->(m) WHERE " * d + "n.x > 0"
                          + " }" * d + f" RETURN count(*) AS v{TAG}", (16, 64)),
    "CALL subqueries": (lambda d: "CALL { " * d + "RETURN 1 AS x" + " } RETURN 1 AS x" * d + TAG,
                        (16, 64)),
}

PARSE_MEMORY = textwrap.dedent("""\
    import json, resource, sys
    import kestravel
    c = kestravel.KestravelClient.embedded()
    text = sys.stdin.read()
    c.query("RETURN [x IN [1] | x] AS v")

    def run(t):
        try:
            c.query(t)
            return "answer"
        except RuntimeError as e:
            return str(e)

    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    outcome = run(text)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(json.dumps([outcome, grown * 1024]))
    """)


def parse_memory(text):
    """(outcome, peak memory growth in bytes) of one call of the statement,
    in a child process of its own."""
    p = subprocess.run([sys.executable, "-c", PARSE_MEMORY], input=text, capture_output=True, text=True,
                       timeout=CHILD_TIMEOUT)
    assert p.returncode == 0, p.stderr[-2000:]
    return json.loads(p.stdout)


@pytest.mark.parametrize("shape", NESTED)
def test_deep_nesting_costs_grow_linearly(shape):
    """Four times the nesting costs the parse at most GROWTH_BOUND times the
    memory and time; nesting once took memory in proportion to its
    square."""
    text, (d, d4) = NESTED[shape]
    small_outcome, small_memory = parse_memory(text(d).replace(TAG, "0"))
    large_outcome, large_memory = parse_memory(text(d4).replace(TAG, "0"))
    # Both go as far (an answer, or the same refusal after the parse): no
    # bound cut the deeper one short.
    assert small_outcome == large_outcome, (small_outcome, large_outcome)
    # Memory is read in whole pages of the process: below 2 MB it is noise.
    floor = 2 << 20
    assert large_memory <= GROWTH_BOUND * max(small_memory, floor), (small_memory, large_memory)
    small_time, large_time = cpu_per_call([text(d), text(d4)])
    assert large_time <= GROWTH_BOUND * small_time, f"{small_time * 1000:.2f} ms, then {large_time * 1000:.2f} ms"


def test_nesting_the_builder_refuses_costs_no_more_than_its_text():
    """795 nested CALL { } (20 KB): refused where the 65th level opens, in
    less memory than a copy of each level's text (it once took 220 MB)."""
    outcome, memory = parse_memory("CALL { " * 795 + "RETURN 1 AS x" + " } RETURN 1 AS x" * 794 + " } RETURN 1 AS x")
    assert outcome.endswith("Subqueries nested too deeply (more than 64 levels)"), outcome
    assert memory <= 4 << 20, memory


INTERRUPTED_CHAIN = textwrap.dedent("""\
    import signal, threading, time
    import kestravel
    c = kestravel.KestravelClient.embedded()
    c.query("CREATE (:N)-[:R]->(:N)")
    text = "MATCH (a0)" + "".join(f"-[*0..1]-(a{i})" for i in range(1, 601)) + " RETURN count(*) AS n"
    sent = []

    def fire():
        sent.append(time.process_time())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    threading.Timer(1.0, fire).start()
    try:
        c.query(text)
        print("finished")
    except KeyboardInterrupt:
        print(time.process_time() - sent[0])
    """)


def test_sigint_stops_a_long_chain_of_expansions():
    """600 variable-length steps over two nodes: each step's search is
    short, their rows many and wide; Ctrl-C is seen within 2 s of the
    process's processor time (it once was at 31 s, when the statement
    ended)."""
    p = subprocess.run([sys.executable, "-c", INTERRUPTED_CHAIN], capture_output=True, text=True,
                       timeout=CHILD_TIMEOUT)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout.strip() != "finished"
    assert float(p.stdout) < 2.0


REMOTE_CASES = [
    ("http://alice:pw/x@127.0.0.1:9", "pw"),
    ("http://alice:p?w@127.0.0.1:9", "p?w"),
    ("http://alice:p#w@127.0.0.1:9", "p#w"),
    ("http://alice:p%2Fw@127.0.0.1:9", "p%2Fw"),
    ("http://alice:p/w%40x@127.0.0.1:9", "p/w"),
]


@pytest.mark.parametrize(("url", "password"), REMOTE_CASES)
def test_remote_passwords_never_show(url, password):
    import kestravel
    try:
        client = kestravel.KestravelClient.connect(url)
    except RuntimeError as e:
        text = str(e)
    else:
        assert password not in repr(client)
        with pytest.raises(RuntimeError) as error:
            client.ping()
        text = str(error.value)
    assert password not in text
    assert "alice" not in text


@pytest.mark.parametrize("url", ["http://127.0.0.1:9\x00/x", "http://127.0.0.1:9/\n", "http://127.0.0.1\t:9"])
def test_remote_urls_with_control_characters_are_refused(url):
    import kestravel
    with pytest.raises(RuntimeError, match="may not contain control characters"):
        kestravel.KestravelClient.connect(url)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_forked_child_opens_its_own_connections(tmp_path):
    """The parent and its child both query one server; each answer must be
    its own (a shared pooled connection would mix replies or fail)."""
    code, out, err, _ = run_child(f"""
        import os, subprocess, sys
        server = subprocess.Popen([sys.executable, {str(os.path.join(os.path.dirname(__file__), '..', 'remote',
                                                                   'protocol_server.py'))!r}, 'embedded'],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        r = kestravel.KestravelClient.connect(f'http://127.0.0.1:{{port}}')
        assert r.query('RETURN 1 AS x').records == [[1]]
        pid = os.fork()
        if pid == 0:
            ok = all(r.query(f'RETURN {{i}} AS x').records == [[i]] for i in range(20))
            os._exit(0 if ok else 3)
        ok = all(r.query(f'RETURN {{i}} AS x').records == [[i]] for i in range(20, 40))
        _, status = os.waitpid(pid, 0)
        server.terminate()
        print(ok, os.waitstatus_to_exitcode(status))
        """)
    assert code == 0, err[-2000:]
    assert "True 0" in out
