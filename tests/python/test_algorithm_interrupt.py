"""Ctrl-C inside the algorithms: every solver of algo.or.solve, every graph
algorithm method and every algorithm procedure is stopped by a SIGINT that
comes while it works, and raises KeyboardInterrupt without the note of a
call that completed; a stopped algo.or.solve has written nothing.

The moments are swept in processor time, not in wall time: an interval
timer of the process (ITIMER_PROF) fires after the process has used a given
share of the processor time the call takes whole, and its handler sends
SIGINT. So each moment falls at the same point of the work on an idle or a
loaded machine. A call that was not stopped would run to its end and raise
with the note (the signal came "too late"), which is what these tests
refuse."""
import contextlib
import os
import signal
import time

import pytest

import kestravel

COMPLETED_NOTE = "The client call completed"


@contextlib.contextmanager
def sigint_after_cpu(seconds):
    """Sends SIGINT to this process once it has used `seconds` more of
    processor time (all its threads together)."""
    previous = signal.signal(signal.SIGPROF, lambda signum, frame: os.kill(os.getpid(), signal.SIGINT))
    signal.setitimer(signal.ITIMER_PROF, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)


def outcome_of(call, cpu_seconds):
    """Runs call() with a SIGINT after `cpu_seconds` of processor time:
    "stopped" (KeyboardInterrupt without the note of a completed call),
    "completed" (with the note) or "returned". Also the processor time the
    call used."""
    start = time.process_time()
    outcome = "returned"
    try:
        with sigint_after_cpu(cpu_seconds):
            call()
    except KeyboardInterrupt as interrupt:
        notes = getattr(interrupt, "__notes__", [])
        outcome = "completed" if any(n.startswith(COMPLETED_NOTE) for n in notes) else "stopped"
    used = time.process_time() - start
    # A SIGINT still on its way lands here, outside the call.
    with contextlib.suppress(KeyboardInterrupt):
        for _ in range(10):
            time.sleep(0.002)
    return outcome, used


def cpu_of(call):
    start = time.process_time()
    call()
    return time.process_time() - start


# --------------------------------------------------------------- the solvers

SOLVERS = ["Jaya", "SA", "HS", "GA", "ABC", "Bat", "GWO", "GSA", "FPA", "Cuckoo", "Firefly",
           "Rao1", "Rao2", "Rao3", "TLBO", "NSGA2", "MOTLBO"]

# Every run is at the procedure's largest work, population x nodes x
# iterations = 10^11 (SA and HS keep one point: 10^6 nodes): minutes of
# processor time for every solver, so a run that is not stopped ends long
# after the generous bound below.
SOLVE = ("CALL algo.or.solve({label: $label, property: 'x', algorithm: $algorithm, "
         "cost_properties: ['c', 'd'], population_size: $population, max_iterations: 100000}) "
         "YIELD fitness RETURN fitness")
SOLVE_ONE_COST = SOLVE.replace("cost_properties: ['c', 'd']", "cost_property: 'c'")
# Processor time a stopped solve may have used: far below the minutes of a
# whole run, far above what a stop takes on a loaded machine.
STOPPED_WITHIN = 30.0


@pytest.fixture(scope="module")
def solving():
    client = kestravel.KestravelClient.embedded()
    client.query("UNWIND range(1, 10000) AS i CREATE (:S {c: toFloat(i % 7), d: toFloat(i % 5)})")
    client.query("UNWIND range(1, 1000000) AS i CREATE (:One {c: toFloat(i % 3)})")
    return client


def solve_call(client, algorithm):
    one_point = algorithm in ("SA", "HS")
    params = {"label": "One" if one_point else "S", "algorithm": algorithm,
              "population": 1 if one_point else 100}
    text = SOLVE if algorithm in ("NSGA2", "MOTLBO") else SOLVE_ONE_COST
    return lambda: client.query(text, params=params)


@pytest.mark.parametrize("moment", [0.01, 0.1, 0.4])
@pytest.mark.parametrize("algorithm", SOLVERS)
def test_ctrl_c_stops_every_solver_and_nothing_is_written(solving, algorithm, moment):
    outcome, used = outcome_of(solve_call(solving, algorithm), moment)
    assert outcome == "stopped"
    assert used < STOPPED_WITHIN
    assert solving.query("MATCH (n) WHERE n.x IS NOT NULL RETURN count(n) AS n").records == [[0]]


def test_a_solve_that_is_not_interrupted_completes_and_writes(solving):
    solving.query("CREATE (:Small {c: 1.0}), (:Small {c: 2.0})")
    rows = solving.query("CALL algo.or.solve({label: 'Small', property: 'x', algorithm: 'GA', "
                         "max_iterations: 50}) YIELD iterations RETURN iterations").records
    assert rows == [[50]]
    assert solving.query("MATCH (n:Small) WHERE n.x IS NOT NULL RETURN count(n) AS n").records == [[2]]
    solving.query("MATCH (n:Small) DETACH DELETE n")


# --------------------------------------------------- the graph algorithms

# 1,500 :D nodes joined by about 1.1 million weighted relationships (pairs
# chosen by a hash, one way), and a :D node far from all of them (one
# relationship of weight 1,000 leads to it), so that the algorithms below
# work for a while on a graph whose results are small; 400,000 :P nodes
# with five numbers each for PCA.
DENSE_NODES = 1500


@pytest.fixture(scope="module")
def dense():
    client = kestravel.KestravelClient.embedded()
    client.query(f"UNWIND range(0, {DENSE_NODES - 1}) AS i CREATE (:D {{i: i}})")
    client.query("MATCH (a:D), (b:D) WHERE a.i <> b.i AND (a.i * 7919 + b.i * 104729) % 2 = 0 "
                 "CREATE (a)-[:E {w: toFloat((a.i + b.i) % 13 + 1)}]->(b)")
    [[first, last, far]] = client.query(
        "MATCH (a:D {i: 0}), (b:D {i: 1}), (z:D {i: $last}) CREATE (b)-[:E {w: 1000.0}]->(f:D {i: -1}) "
        "RETURN id(a), id(z), id(f)", params={"last": DENSE_NODES - 1}).records
    client.query("UNWIND range(1, 400000) AS i "
                 "CREATE (:P {a: i % 17, b: i % 13, c: (i * 7) % 11, d: toFloat(i % 5), e: i % 3})")
    return client, first, last, far


def algorithm_calls(client, first, last, far):
    def rows(text):
        return lambda: client.query(text).records
    return {
        "page_rank": lambda: client.page_rank(label="D", iterations=300, tolerance=0),
        "pca": lambda: client.pca(["a", "b", "c", "d", "e"], label="P", n_components=5),
        "triangle_count": lambda: client.triangle_count(label="D"),
        "algo.pageRank": rows("CALL algo.pageRank('D', 'E', {iterations: 300, tolerance: 0.0}) "
                              "YIELD score RETURN max(score)"),
        "algo.triangleCount": rows("CALL algo.triangleCount('D') YIELD triangles RETURN triangles"),
        "algo.mst": rows("CALL algo.mst('w') YIELD total_weight RETURN count(*)"),
        "algo.maxFlow": rows(f"CALL algo.maxFlow({first}, {last}) YIELD max_flow RETURN max_flow"),
    }


@pytest.mark.parametrize("name", ["page_rank", "pca", "triangle_count", "algo.pageRank", "algo.triangleCount",
                                  "algo.mst", "algo.maxFlow"])
def test_ctrl_c_stops_every_graph_algorithm_while_it_works(dense, name):
    client, first, last, far = dense
    call = algorithm_calls(client, first, last, far)[name]
    # The first run builds the graph's view; the second, on the cached view,
    # is the whole work of one call.
    call()
    whole = cpu_of(call)
    # Moments within the first half of the work, where a call that does not
    # look at its stop is still far from its end.
    for share in (0.15, 0.3, 0.5):
        outcome, _ = outcome_of(call, whole * share)
        assert outcome == "stopped", (name, share, whole)
    # The client works on, and a call without a signal completes.
    call()


# wcc, scc and the shortest paths take a few milliseconds on this graph,
# about what a call runs before it first looks for signals (kSignalLook,
# python/src/call_signals.h): the C++ tests (tests/cpp/algo/stop_test.cpp)
# count their steps to the stop. Here: a SIGINT that comes while they run,
# or just after, raises KeyboardInterrupt, and the client works on.
@pytest.mark.parametrize("name", ["wcc", "scc", "bfs", "dijkstra", "algo.wcc", "algo.scc", "algo.shortestPath",
                                  "algo.weightedPath"])
def test_ctrl_c_during_the_short_algorithms_raises_keyboard_interrupt(dense, name):
    client, first, _, far = dense
    call = {
        "wcc": lambda: client.wcc(label="D"),
        "scc": lambda: client.scc(label="D"),
        "bfs": lambda: client.bfs(first, far, label="D"),
        "dijkstra": lambda: client.dijkstra(first, far, label="D", weight_property="w"),
        "algo.wcc": lambda: client.query("CALL algo.wcc('D') YIELD componentId RETURN max(componentId)"),
        "algo.scc": lambda: client.query("CALL algo.scc('D') YIELD componentId RETURN max(componentId)"),
        "algo.shortestPath": lambda: client.query(f"CALL algo.shortestPath({first}, {far}) YIELD cost RETURN cost"),
        "algo.weightedPath": lambda: client.query(f"CALL algo.weightedPath({first}, {far}, 'w') YIELD cost RETURN cost"),
    }[name]
    call()
    with pytest.raises(KeyboardInterrupt):
        with sigint_after_cpu(0.001):
            call()
            # The call ended before the signal: it comes now, while this
            # loop uses the processor.
            end = time.monotonic() + 10
            while time.monotonic() < end:
                pass
    call()
