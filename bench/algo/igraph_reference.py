"""Times igraph on the graph that bench_algo_vs_igraph wrote.

Usage: igraph_reference.py DIR
DIR holds meta.json (node count, query pairs), edges.bin (uint32 source and
target per edge, dense indexes) and weights.bin (float64 per edge). Prints
one JSON object: per algorithm the best time in milliseconds and the result.
"""

import json
import sys
import time
from pathlib import Path

import igraph
import numpy as np


def best_of(runs, fn):
    best, result = None, None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    folder = Path(sys.argv[1])
    meta = json.loads((folder / "meta.json").read_text())
    runs = meta.get("runs", 3)
    edges = np.fromfile(folder / "edges.bin", dtype=np.uint32).reshape(-1, 2).astype(np.int64)
    weights = np.fromfile(folder / "weights.bin", dtype=np.float64)

    start = time.perf_counter()
    graph = igraph.Graph(n=meta["nodes"], edges=edges, directed=True)
    build_ms = (time.perf_counter() - start) * 1000.0
    weight_list = weights.tolist()
    out = {"build": {"ms": build_ms}}

    ms, ranks = best_of(runs, lambda: graph.pagerank(directed=True, damping=0.85))
    out["pagerank"] = {"ms": ms, "sum": float(sum(ranks))}
    ms, weak = best_of(runs, lambda: graph.connected_components(mode="weak"))
    out["wcc"] = {"ms": ms, "count": len(weak)}
    ms, strong = best_of(runs, lambda: graph.connected_components(mode="strong"))
    out["scc"] = {"ms": ms, "count": len(strong)}

    pairs = meta["pairs"]

    def hops():
        return [len(graph.get_shortest_path(s, t, mode="out")) - 1 for s, t in pairs]

    ms, lengths = best_of(runs, hops)
    out["bfs"] = {"ms": ms, "hops": lengths}

    def costs():
        result = []
        for s, t in pairs:
            path = graph.get_shortest_path(s, t, weights=weight_list, mode="out",
                                           output="epath", algorithm="dijkstra")
            result.append(sum(weight_list[e] for e in path) if path or s == t else -1.0)
        return result

    ms, lengths = best_of(runs, costs)
    out["dijkstra"] = {"ms": ms, "costs": lengths}

    # Each weighted call converts the Python weight list into igraph's own
    # vector. The same calls with source = target do little else, which
    # gives that overhead, so that the search itself can be compared too.
    def conversions():
        for s, _ in pairs:
            graph.get_shortest_path(s, s, weights=weight_list, mode="out",
                                    output="epath", algorithm="dijkstra")

    ms, _ = best_of(runs, conversions)
    out["dijkstra"]["overhead_ms"] = ms

    ms, triangles = best_of(runs, lambda: len(graph.list_triangles()))
    out["triangles"] = {"ms": ms, "count": triangles}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
