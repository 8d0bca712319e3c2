"""Values nest at most 127 lists and maps deep, however a statement makes
them: one that would build a deeper list or map is refused with a text that
names the bound, nothing deeper is stored, and a value as deep as allowed
comes back to Python, is stored and read back, on the default stack and on
a 256 KB thread. Each run is a child process of its own, so that a crash
fails the test instead of ending pytest."""
import json
import subprocess
import sys
import textwrap

import pytest

REFUSAL = "List or map nested too deeply (more than 127 levels)"

CHILD = textwrap.dedent("""\
    import json, sys, threading
    import kestravel
    stack_kb, statements = json.loads(sys.stdin.read())
    c = kestravel.KestravelClient.embedded()
    out = []

    def run():
        for s in statements:
            try:
                out.append(["answer", c.query(s).records])
            except Exception as e:
                out.append([type(e).__name__, str(e)])

    if stack_kb:
        threading.stack_size(stack_kb * 1024)
    t = threading.Thread(target=run)
    t.start()
    t.join()
    print(json.dumps(out))
    """)


def run_all(stack_kb, statements):
    """[kind, records or message] of each statement, run in order on one
    thread with a stack of stack_kb KB (0: the default) in a child process;
    fails on a crash."""
    p = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps([stack_kb, statements]),
                       capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, f"exit code {p.returncode}; stderr: {p.stderr[-2000:]}"
    return json.loads(p.stdout)


def wrapped(levels, maps=False):
    return f"reduce(acc = 1, i IN range(1, {levels}) | {'{a: acc}' if maps else '[acc]'})"


def nested(levels, maps=False):
    v = 1
    for _ in range(levels):
        v = {"a": v} if maps else [v]
    return v


@pytest.mark.parametrize("stack_kb", [256, 0], ids=["256 KB", "default stack"])
@pytest.mark.parametrize("maps", [False, True], ids=["lists", "maps"])
def test_a_statement_that_builds_too_deep_a_value_is_refused_and_the_graph_stays_readable(maps, stack_kb):
    deep = wrapped(100_000, maps)
    refused = [
        f"WITH {deep} AS v RETURN v",
        f"WITH {deep} AS v RETURN 1",
        f"WITH {deep} AS v RETURN count(DISTINCT v)",
        f"WITH {deep} AS v RETURN v ORDER BY v",
        f"RETURN toString({deep})",
        f"CREATE (:N {{p: {deep}}})",
        f"RETURN [{wrapped(127, maps)}]",
    ]
    results = run_all(stack_kb, ["CREATE (:N {p: 1})"] + refused + ["MATCH (n:N) RETURN n.p AS p, n"])
    assert results[0] == ["answer", []]
    for statement, (kind, message) in zip(refused, results[1:-1]):
        assert kind == "RuntimeError" and REFUSAL in message, (statement[:80], kind, message)
    kind, records = results[-1]
    assert kind == "answer" and len(records) == 1 and records[0][0] == 1, results[-1]


@pytest.mark.parametrize("stack_kb", [256, 0], ids=["256 KB", "default stack"])
@pytest.mark.parametrize("maps", [False, True], ids=["lists", "maps"])
def test_a_value_as_deep_as_allowed_is_returned_stored_and_read_back(maps, stack_kb):
    v = wrapped(127, maps)
    statements = [
        f"RETURN {v} AS v",
        f"CREATE (n:Deep {{p: {v}}}) RETURN n.p AS p",
        "MATCH (n:Deep) RETURN n.p AS p",
        f"UNWIND [1, 2] AS i WITH {v} AS v, i RETURN DISTINCT v ORDER BY v",
        f"WITH {v} AS v RETURN count(DISTINCT v) AS c",
        f"RETURN size(toString({v})) > 254 AS long",
        "MATCH (n:Deep) RETURN n",
    ]
    results = run_all(stack_kb, statements)
    expected = nested(127, maps)
    assert results[:3] == [["answer", [[expected]]]] * 3
    assert results[3] == ["answer", [[expected]]]
    assert results[4:6] == [["answer", [[1]]], ["answer", [[True]]]]
    kind, records = results[6]
    assert kind == "answer" and records[0][0]["properties"] == {"p": expected}, results[6]
