"""Runs every workload on one system in this process and writes a JSON file
of times, answers, errors and resident memory. compare.py starts one of
these per system, so each memory figure belongs to one system alone.

usage: run_one.py SYSTEM GRAPH.npz VECTORS.npz OUT.json [TARGET_RECALL]
"""
import json
import signal
import sys
import time
import traceback

import numpy as np

import data as D
from systems import SYSTEMS

REPEAT_UNDER_S = 5.0      # repeat a workload (best of 3) only while it is this quick
WORKLOAD_TIMEOUT_S = 60   # pure-Python work is interrupted after this
LOAD_TIMEOUT_S = 1500
BREADTHS = [10, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256, 320, 384, 512]
K = 10


class TimedOut(Exception):
    pass


def _alarm(*_):
    raise TimedOut("over the time limit")


def measure(fn, repeat=True, timeout=WORKLOAD_TIMEOUT_S):
    """(best seconds, answer of the first run); errors become an 'error' entry."""
    signal.signal(signal.SIGALRM, _alarm)
    best, answer = None, None
    try:
        for attempt in range(3 if repeat else 1):
            signal.alarm(timeout)
            start = time.perf_counter()
            result = fn()
            took = time.perf_counter() - start
            signal.alarm(0)
            if attempt == 0:
                answer = result
            best = took if best is None else min(best, took)
            if took > REPEAT_UNDER_S:
                break
        return {"seconds": best, "answer": answer}
    except NotImplementedError:
        return {"na": True}
    except Exception as e:  # every peer failure is kept and reported
        signal.alarm(0)
        return {"error": f"{type(e).__name__}: {e}".strip()[:500]}


def graph_workloads(system, g):
    return {
        "lookup": lambda: system.lookup(g),
        "hop1": lambda: system.hops(g, 1),
        "hop2": lambda: system.hops(g, 2),
        "hop3": lambda: system.hops(g, 3),
        "aggregate": lambda: system.aggregate(g),
        "shortest": lambda: system.shortest(g),
        "pagerank": lambda: system.pagerank(g),
        "wcc": lambda: system.wcc(g),
    }


def run_load(system, g, out):
    rss0 = system.rss()
    out["load_nodes"] = measure(lambda: system.load_nodes(g), repeat=False, timeout=LOAD_TIMEOUT_S)
    rss1 = system.rss()
    out["load_rels"] = measure(lambda: system.load_rels(g), repeat=False, timeout=LOAD_TIMEOUT_S)
    rss2 = system.rss()
    loaded = "error" not in out["load_nodes"] and "error" not in out["load_rels"]
    if loaded and "na" not in out["load_nodes"]:
        out["mem_per_node"] = {"bytes": (rss1 - rss0) / int(g["n"])}
        out["mem_per_rel"] = {"bytes": (rss2 - rss1) / len(g["src"])}
    return loaded


def run_knn(system, v, target, out):
    base, query, truth = v["base"], v["query"], v["truth"]
    out["knn_build"] = measure(lambda: system.knn_build(base) or len(base), repeat=False, timeout=LOAD_TIMEOUT_S)
    if "seconds" not in out["knn_build"]:
        return
    chosen = BREADTHS[-1]
    if target is not None:  # the narrowest search that reaches the target recall
        for breadth in BREADTHS:
            chosen = breadth
            if D.recall(system.knn_query(query, K, breadth), truth) >= target - 0.002:
                break
    res = measure(lambda: round(D.recall(system.knn_query(query, K, chosen), truth), 3))
    res["breadth"] = chosen
    out["knn_query"] = res


def main():
    name, graph_path, vector_path, out_path = sys.argv[1:5]
    target = float(sys.argv[5]) if len(sys.argv) > 5 else None
    out = {}
    try:
        system = SYSTEMS[name]()
        system.setup()
        g = dict(np.load(graph_path))
        if run_load(system, g, out):
            for workload, fn in graph_workloads(system, g).items():
                out[workload] = measure(fn)
        run_knn(system, dict(np.load(vector_path)), target, out)
    except Exception as e:
        out["setup_error"] = f"{type(e).__name__}: {e}"
        traceback.print_exc()
    with open(out_path, "w") as f:
        json.dump(out, f, default=lambda o: o.item() if hasattr(o, "item") else str(o))


if __name__ == "__main__":
    main()
