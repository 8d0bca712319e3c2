"""Deep statements on threads of any stack size: each statement, run on a
thread with a 256 KB, a 512 KB and the default stack, either runs and gives
its answer or is refused with a text that names the limit it passed; the
process never crashes. Every run is a child process of its own, so that a
crash fails the test instead of ending pytest."""
import json
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

STACK_REFUSAL = "Statement nested too deeply for this thread's stack"
# Wall time after which a child is taken as hung: a guard against a hang. A
# child of a few seconds' work may get a small share of the processor for
# long on a busy machine (at a lower priority than the rest of its work, a
# few percent of it).
CHILD_HUNG_AFTER = 3600.0

CHILD = textwrap.dedent("""\
    import json, sys, threading
    import kestravel
    stack_kb, setup, text, warm = json.loads(sys.stdin.read())
    c = kestravel.KestravelClient.embedded()
    out = {}
    if warm:
        c.query(text)  # parsed and planned on the main thread first

    def run():
        try:
            for s in setup:
                c.query(s)
            out["r"] = ["answer", c.query(text).records]
        except Exception as e:
            out["r"] = [type(e).__name__, str(e)]

    if stack_kb:
        threading.stack_size(stack_kb * 1024)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    print(json.dumps(out["r"]))
    """)


def run_on_thread(stack_kb, text, setup=(), warm=False):
    """[kind, answer or message] of `text` run on a thread with a stack of
    stack_kb KB (0: the default), in a child process; fails on a crash.
    `warm`: the main thread runs it first, so that the thread gets the
    statement parsed and planned."""
    p = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([stack_kb, list(setup), text, warm]),
                       capture_output=True, text=True, timeout=CHILD_HUNG_AFTER)
    assert p.returncode == 0, f"exit code {p.returncode}; stderr: {p.stderr[-2000:]}"
    return json.loads(p.stdout)


def three_paths(n):
    return "MATCH " + ", ".join(f"(e{p})" + "-->()" * (n - 1) + f"-->(e{p + 1})" for p in range(3)) \
        + " RETURN count(*) AS v"


# name: (statement, its answer when it runs)
WITHIN_LIMITS = {
    "999 NOTs": ("RETURN " + "NOT " * 999 + "true AS v", [[False]]),
    "64 nested EXISTS": ("MATCH (n) WHERE " + "EXISTS { MATCH (n)-->(m) WHERE " * 64 + "n.x > 0" + " }" * 64
                         + " RETURN count(*) AS v", [[0]]),
    "280 nested parentheses": ("RETURN " + "(" * 280 + "1" + ")" * 280 + " AS v", [[1]]),
    "a MATCH of 3 patterns of 800 relationships": (three_paths(800), [[0]]),
    "lists nested 127 deep": ("RETURN size(" + "[" * 127 + "1" + "]" * 127 + ") AS v", [[1]]),
    "maps nested 127 deep": ("RETURN size(keys(" + "{a: " * 127 + "1" + "}" * 127 + ")) AS v", [[1]]),
    "lists nested 290 deep, taken apart": ("RETURN " + "[" * 290 + "1" + "][0]" * 290 + " AS v", [[1]]),
    "CASE nested 290 deep": ("RETURN " + "CASE WHEN true THEN " * 290 + "1" + " END" * 290 + " AS v", [[1]]),
    "comprehensions nested 290 deep": ("RETURN size(" + "[x IN " * 290 + "[1]" + " | x]" * 290 + ") AS v",
                                       [[1]]),
    "function calls nested 290 deep": ("RETURN " + "abs(" * 290 + "-1" + ")" * 290 + " AS v", [[1]]),
}

STACKS = [256, 512, 0]


@pytest.mark.parametrize("stack_kb", STACKS, ids=["256 KB", "512 KB", "default stack"])
@pytest.mark.parametrize("name", WITHIN_LIMITS)
def test_deep_statement_runs_or_is_refused_clearly(name, stack_kb):
    text, answer = WITHIN_LIMITS[name]
    kind, result = run_on_thread(stack_kb, text)
    if stack_kb == 0:
        assert [kind, result] == ["answer", answer]
    elif kind != "answer":
        assert kind == "RuntimeError" and STACK_REFUSAL in result and "larger stack" in result, result
    else:
        assert result == answer


@pytest.mark.parametrize("name", ["999 NOTs", "64 nested EXISTS", "280 nested parentheses",
                                  "a MATCH of 3 patterns of 800 relationships"])
def test_a_statement_run_on_the_main_thread_first_is_refused_clearly_on_a_small_stack(name):
    """The parse and the plan the main thread made are kept; a small thread
    that gets them still stops where its own stack runs low."""
    text, answer = WITHIN_LIMITS[name]
    kind, result = run_on_thread(256, text, warm=True)
    assert [kind, result] == ["answer", answer] or (kind == "RuntimeError" and STACK_REFUSAL in result), result


def chain(n, item, between=" "):
    return between.join(item(i) for i in range(n))


# Statements whose plans chain a join or an apply per clause or part, on a
# graph of one :X node with x = 1: each counts 1.
JOIN_CHAINS = {
    "300 MATCH clauses": chain(300, lambda i: f"MATCH (a{i})") + " RETURN count(*) AS v",
    "999 MATCH clauses": chain(999, lambda i: f"MATCH (a{i})") + " RETURN count(*) AS v",
    "999 pattern parts": "MATCH " + chain(999, lambda i: f"(a{i})", ", ") + " RETURN count(*) AS v",
    "500 joins on a property": "MATCH (a0:X) "
    + chain(499, lambda i: f"MATCH (a{i + 1}:X) WHERE a{i + 1}.x = a{i}.x") + " RETURN count(*) AS v",
    "500 OPTIONAL MATCH clauses": "MATCH (a0:X) " + chain(499, lambda i: f"OPTIONAL MATCH (b{i}:X)")
    + " RETURN count(*) AS v",
    "500 OPTIONAL MATCH clauses on the rows": "MATCH (a0:X) "
    + chain(499, lambda i: f"OPTIONAL MATCH (a0)-->(b{i})") + " RETURN count(*) AS v",
}


@pytest.mark.parametrize("stack_kb", STACKS, ids=["256 KB", "512 KB", "default stack"])
@pytest.mark.parametrize("name", JOIN_CHAINS)
def test_a_chain_of_joins_runs_or_is_refused_clearly(name, stack_kb):
    kind, result = run_on_thread(stack_kb, JOIN_CHAINS[name], setup=["CREATE (:X {x: 1})"])
    if stack_kb == 0:
        assert [kind, result] == ["answer", [[1]]]
    elif kind != "answer":
        assert kind == "RuntimeError" and STACK_REFUSAL in result and "larger stack" in result, result
    else:
        assert result == [[1]]


@pytest.mark.parametrize("name", ["999 MATCH clauses", "999 pattern parts"])
def test_a_chain_of_joins_on_a_main_thread_of_1_mb_is_refused_clearly(name):
    """The main thread's stack as `ulimit -s 1024` leaves it."""
    import resource

    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (1024 * 1024, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    body = textwrap.dedent("""\
        import kestravel, sys
        c = kestravel.KestravelClient.embedded()
        c.query("CREATE (:X {x: 1})")
        try:
            print(c.query(sys.stdin.read()).records)
        except RuntimeError as e:
            print(str(e))
        """)
    p = subprocess.run([sys.executable, "-c", body], input=JOIN_CHAINS[name], capture_output=True, text=True,
                       timeout=600, preexec_fn=small_stack)
    assert p.returncode == 0, f"exit code {p.returncode}; stderr: {p.stderr[-2000:]}"
    out = p.stdout.strip()
    assert out == "[[1]]" or (STACK_REFUSAL in out and "larger stack" in out), out


# A statement past a bound is refused on every thread, with the bound named
# (or, on a small stack, the stack).
PAST_LIMITS = {
    "parentheses nested 1,001 deep": ("RETURN " + "(" * 1001 + "1" + ")" * 1001 + " AS v",
                                      "Expression nested too deeply (more than 1000 levels)"),
    "lists nested 1,001 deep": ("RETURN size(" + "[" * 1001 + "1" + "]" * 1001 + ") AS v",
                                "Expression nested too deeply (more than 1000 levels)"),
    "lists nested 290 deep": ("RETURN size(" + "[" * 290 + "1" + "]" * 290 + ") AS v",
                              "List or map nested too deeply (more than 127 levels)"),
    "maps nested 290 deep": ("RETURN size(keys(" + "{a: " * 290 + "1" + "}" * 290 + ")) AS v",
                             "List or map nested too deeply (more than 127 levels)"),
    "parentheses nested 20,000 deep": ("RETURN " + "(" * 20000 + "1" + ")" * 20000 + " AS v",
                                       "Expression nested too deeply (more than 1000 levels)"),
    "65 nested EXISTS": ("MATCH (n) WHERE " + "EXISTS { MATCH (n)-->(m) WHERE " * 65 + "n.x > 0" + " }" * 65
                         + " RETURN count(*) AS v", "Subqueries nested too deeply (more than 64 levels)"),
}


@pytest.mark.parametrize("stack_kb", STACKS, ids=["256 KB", "512 KB", "default stack"])
@pytest.mark.parametrize("name", PAST_LIMITS)
def test_statement_past_a_bound_is_refused_with_the_bound_named(name, stack_kb):
    text, message = PAST_LIMITS[name]
    kind, result = run_on_thread(stack_kb, text)
    assert kind == "RuntimeError", result
    assert message in result or (stack_kb and STACK_REFUSAL in result), result
    assert "Parse error" not in result


# Each kind of nesting the README names, `d` levels deep (nothing around
# it adds a level: a list inside size() is one level down), and the answer
# at 1,000 levels.
NESTINGS = {
    "parentheses": (lambda d: "RETURN " + "(" * d + "1" + ")" * d + " AS v", 1),
    "lists": (lambda d: "WITH " + "[" * d + "1" + "]" * d + " AS v RETURN size(v) AS v", 1),
    "maps": (lambda d: "WITH " + "{a: " * d + "1" + "}" * d + " AS v RETURN size(keys(v)) AS v", 1),
    "CASE": (lambda d: "RETURN " + "CASE WHEN true THEN " * d + "1" + " END" * d + " AS v", 1),
    "comprehensions": (lambda d: "WITH [1] AS xs WITH " + "[x IN " * d + "xs" + " | x]" * d + " AS v "
                       "RETURN size(v) AS v", 1),
    "function arguments": (lambda d: "RETURN " + "abs(" * d + "-1" + ")" * d + " AS v", 1),
    "NOT": (lambda d: "RETURN " + "NOT " * d + "true AS v", True),
}


def test_the_readme_names_these_kinds_and_the_bound():
    readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
    text = re.sub(r"\s+", " ", readme.read_text(encoding="utf-8"))
    kinds = re.search(r"Expressions nest at most 1,000 deep \(([^:]*): \"Semantic error: Expression nested too "
                      r"deeply \(more than 1000 levels\)\"\)", text)
    assert kinds is not None
    assert kinds[1].split(", ") == list(NESTINGS)


@pytest.mark.parametrize("kind", NESTINGS)
def test_the_nesting_bound_is_one_count_for_every_kind(kind):
    """1,000 levels of each kind, the documented bound, run on the default
    stack; 1,001 are refused with the bound named."""
    text, answer = NESTINGS[kind]
    if kind in ("lists", "maps"):
        # 1,000 levels pass the expression bound; the value they build is
        # then past the bound on values.
        assert run_on_thread(0, text(1000)) == ["RuntimeError", "Query error: Runtime error: List or map nested "
                                                                "too deeply (more than 127 levels)"]
    else:
        assert run_on_thread(0, text(1000)) == ["answer", [[answer]]]
    kind_, result = run_on_thread(0, text(1001))
    assert [kind_, result] == ["RuntimeError", "Query error: Semantic error: Expression nested too deeply (more "
                                               "than 1000 levels)"]


def test_a_refusal_on_a_small_stack_does_not_stay_in_the_cache():
    """A statement refused on a small thread runs on a thread whose stack
    holds it (the same client, the same text)."""
    text = "RETURN " + "NOT " * 999 + "true AS v"
    body = textwrap.dedent("""\
        import threading, kestravel
        c = kestravel.KestravelClient.embedded()
        out = []
        def run():
            try:
                out.append(c.query(TEXT).records)
            except RuntimeError as e:
                out.append("refused" if "thread's stack" in str(e) else str(e))
        for kb in (256, 0):
            threading.stack_size(kb * 1024)
            t = threading.Thread(target=run); t.start(); t.join()
        print(out)
        """).replace("TEXT", repr(text))
    p = subprocess.run([sys.executable, "-c", body], capture_output=True, text=True, timeout=CHILD_HUNG_AFTER)
    assert p.returncode == 0, p.stderr[-2000:]
    assert p.stdout.strip() == "['refused', [[False]]]"


# Long scripts of CREATE clauses: one operator per clause, whatever its
# patterns make, so they run.
def hub_script(n):
    return "CREATE (h:S {i: 0})\n" + "\n".join(f"CREATE (h)-[:T]->(:N {{i: {i}}})" for i in range(1, n + 1))


def mesh_script(clauses=759, relationships=1247):
    """`clauses` CREATE clauses over one statement: the first makes the nodes'
    first member, each later one a node and its share of `relationships`
    relationships to nodes made before it."""
    lines = ["CREATE (n0:M {i: 0})"]
    per = [relationships // (clauses - 1) + (1 if k < relationships % (clauses - 1) else 0)
           for k in range(clauses - 1)]
    for k in range(1, clauses):
        rels = ", ".join(f"(n{k})-[:L {{j: {r}}}]->(n{(k * 7 + r * 13) % k})" for r in range(per[k - 1]))
        lines.append(f"CREATE (n{k}:M {{i: {k}}})" + (", " + rels if rels else ""))
    return "\n".join(lines)


@pytest.mark.parametrize(("script", "nodes", "relationships"), [
    (hub_script(999), 1000, 999),
    (mesh_script(), 759, 1247),
], ids=["a hub and 999 CREATE lines", "759 CREATE clauses and 1,247 relationships"])
def test_long_create_scripts_run(script, nodes, relationships):
    assert script.count("CREATE") >= 759
    kind, result = run_on_thread(0, "MATCH (n) WITH count(n) AS nodes MATCH ()-[r]->() RETURN nodes, count(r) AS r",
                                 setup=[script])
    assert [kind, result] == ["answer", [[nodes, relationships]]]
