"""Compares the graph algorithms with networkx and scikit-learn.

The algorithms are reached through a small C++ driver
(tests/crosscheck/algo_crosscheck.cpp) that reads a graph or a table as JSON
and writes its results as JSON. scripts/setup builds it beside the module
(build/python), the C++ build of scripts/test in build/asan as well (and
scripts/test then uses that one); set KESTRAVEL_ALGO_CROSSCHECK to use
another binary.

scripts/setup installs the reference libraries (requirements-dev.txt), so a
missing library or a missing driver fails every test here, with a message
saying what is missing and how to get it, instead of skipping.
"""

import importlib
import json
import math
import os
import random
import subprocess
from pathlib import Path

import pytest


def _import_references():
    """The reference libraries, and the names of those that failed to import."""
    modules, missing = {}, []
    for module, package in (("networkx", "networkx"), ("numpy", "numpy"),
                            ("sklearn.decomposition", "scikit-learn")):
        try:
            modules[module] = importlib.import_module(module)
        except ImportError as error:
            missing.append(f"{package} ({error})")
    return modules, missing


_references, MISSING_REFERENCES = _import_references()
nx = _references.get("networkx")
np = _references.get("numpy")
sklearn_decomposition = _references.get("sklearn.decomposition")

ROOT = Path(__file__).resolve().parents[2]
CANDIDATES = [
    ROOT / "build" / "python" / "tests" / "crosscheck" / "kestravel_algo_crosscheck",
    ROOT / "build" / "asan" / "tests" / "crosscheck" / "kestravel_algo_crosscheck",
]


def driver_path():
    env = os.environ.get("KESTRAVEL_ALGO_CROSSCHECK")
    if env:
        return Path(env)
    for candidate in CANDIDATES:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def missing_setup():
    """What the cross-check lacks, as a message saying how to get it; None
    when the reference libraries import and the driver is there."""
    problems = []
    if MISSING_REFERENCES:
        problems.append(
            "reference libraries missing: " + ", ".join(MISSING_REFERENCES)
            + "; scripts/setup installs them from requirements-dev.txt into .venv "
            "(or run: .venv/bin/python -m pip install -r requirements-dev.txt)")
    path = driver_path()
    if path is None or not (path.is_file() and os.access(path, os.X_OK)):
        where = (f"KESTRAVEL_ALGO_CROSSCHECK={path} is not an executable file" if path is not None
                 else "not found in " + ", ".join(str(c.relative_to(ROOT)) for c in CANDIDATES))
        problems.append(
            f"crosscheck driver kestravel_algo_crosscheck {where}; scripts/setup makes it "
            "(or: .venv/bin/cmake --build build/python --target kestravel_algo_crosscheck), "
            "or set KESTRAVEL_ALGO_CROSSCHECK to a built driver")
    return "\n".join(problems) or None


@pytest.fixture(scope="module")
def driver():
    problem = missing_setup()
    if problem:
        pytest.fail(problem, pytrace=False)
    return driver_path()


def run_driver(driver, mode, payload, tmp_path):
    source = tmp_path / f"{mode}_in.json"
    target = tmp_path / f"{mode}_out.json"
    source.write_text(json.dumps(payload))
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
    subprocess.run([str(driver), mode, str(source), str(target)], check=True, env=env, timeout=600)
    return json.loads(target.read_text())


# Graph generators. Ids are shuffled so that the dense order differs from
# id order; weights are positive (Dijkstra ignores negative edges, the
# reference libraries do not).

def random_graph(seed, n, m, self_loops=20, parallel=40, isolated=30, local=0.5):
    rng = random.Random(seed)
    ids = rng.sample(range(1, 50 * n), n)
    edges = []
    for _ in range(m):
        s = rng.randrange(n - isolated)
        if rng.random() < local:
            t = (s + rng.randint(1, 8)) % (n - isolated)
        else:
            t = rng.randrange(n - isolated)
        edges.append([ids[s], ids[t], round(rng.uniform(0.1, 10.0), 3)])
    for _ in range(self_loops):
        s = rng.randrange(n)
        edges.append([ids[s], ids[s], rng.uniform(0.1, 10.0)])
    for _ in range(parallel):
        e = rng.choice(edges)
        edges.append([e[0], e[1], rng.uniform(0.1, 10.0)])
    rng.shuffle(edges)
    return ids, edges


GRAPHS = {
    # many small weak components, a thin strong core
    "sparse": dict(seed=1, n=3000, m=3300, local=0.3),
    # one giant strong component, many triangles from local edges
    "dense": dict(seed=2, n=2500, m=12000, local=0.7),
    # weights with many ties
    "ties": dict(seed=3, n=2000, m=8000, local=0.5),
}


def build_references(ids, edges):
    multi = nx.MultiDiGraph()
    multi.add_nodes_from(ids)
    for s, t, w in edges:
        multi.add_edge(s, t, weight=w)
    return multi


@pytest.fixture(scope="module", params=sorted(GRAPHS))
def graph_case(request, driver, tmp_path_factory):
    params = GRAPHS[request.param]
    ids, edges = random_graph(**params)
    if request.param == "ties":
        edges = [[s, t, float(1 + (i % 3))] for i, (s, t, _) in enumerate(edges)]
    rng = random.Random(params["seed"] + 100)
    pairs = [[rng.choice(ids), rng.choice(ids)] for _ in range(60)]
    pairs.append([ids[0], ids[0]])
    pairs.append([ids[0], 10**9])  # not a node
    flow_pairs = [[rng.choice(ids), rng.choice(ids)] for _ in range(6)]
    payload = {
        "nodes": ids,
        "edges": edges,
        "pairs": pairs,
        "flow_pairs": flow_pairs,
        "pagerank": {"damping": 0.85, "iterations": 1000, "tolerance": 1e-14},
    }
    tmp = tmp_path_factory.mktemp(request.param)
    ours = run_driver(driver, "graph", payload, tmp)
    return dict(ids=ids, edges=edges, pairs=pairs, flow_pairs=flow_pairs,
                multi=build_references(ids, edges), ours=ours)


def partition(components):
    return {frozenset(c["members"]) for c in components}


def test_pagerank(graph_case):
    ids, multi, ours = graph_case["ids"], graph_case["multi"], graph_case["ours"]
    # Every out-edge carries the same share: no weights.
    reference = nx.pagerank(multi, alpha=0.85, weight=None, tol=1e-15, max_iter=10000)
    worst = max(abs(score - reference[node]) for node, score in zip(ids, ours["pagerank"]))
    assert worst < 1e-9


def test_components(graph_case):
    multi, ours = graph_case["multi"], graph_case["ours"]
    weak = {frozenset(c) for c in nx.weakly_connected_components(multi)}
    strong = {frozenset(c) for c in nx.strongly_connected_components(multi)}
    assert partition(ours["wcc"]) == weak
    assert partition(ours["scc"]) == strong
    # Strong ids count up from 0; weak ids are dense indexes of members.
    assert sorted(c["id"] for c in ours["scc"]) == list(range(len(strong)))


def test_triangles(graph_case):
    simple = nx.Graph(graph_case["multi"].to_undirected())
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))
    assert graph_case["ours"]["triangles"] == sum(nx.triangles(simple).values()) // 3


def lightest_digraph(multi):
    graph = nx.DiGraph()
    graph.add_nodes_from(multi.nodes)
    for s, t, w in multi.edges(data="weight"):
        if not graph.has_edge(s, t) or graph[s][t]["weight"] > w:
            graph.add_edge(s, t, weight=w)
    return graph


def test_shortest_paths(graph_case):
    multi, ours = graph_case["multi"], graph_case["ours"]
    light = lightest_digraph(multi)
    weights = {}
    for s, t, w in multi.edges(data="weight"):
        weights.setdefault((s, t), []).append(w)
    for (s, t), bfs, dijkstra in zip(graph_case["pairs"], ours["bfs"], ours["dijkstra"]):
        if s not in light or t not in light or not nx.has_path(light, s, t):
            assert bfs is None and dijkstra is None
            continue
        hops = nx.shortest_path_length(light, s, t)
        cost = nx.dijkstra_path_length(light, s, t, weight="weight")
        assert bfs["distance"] == hops
        assert len(bfs["path"]) == hops + 1
        assert math.isclose(dijkstra["distance"], cost, rel_tol=1e-12, abs_tol=1e-12)
        # The path returned is a real path of that cost.
        path = dijkstra["path"]
        assert path[0] == s and path[-1] == t
        total = sum(min(weights[(a, b)]) for a, b in zip(path, path[1:]))
        assert math.isclose(total, dijkstra["distance"], rel_tol=1e-12, abs_tol=1e-12)


def test_spanning_tree(graph_case):
    ids, multi, ours = graph_case["ids"], graph_case["multi"], graph_case["ours"]
    undirected = nx.Graph()
    undirected.add_nodes_from(ids)
    for s, t, w in multi.edges(data="weight"):
        if s == t:
            continue
        if not undirected.has_edge(s, t) or undirected[s][t]["weight"] > w:
            undirected.add_edge(s, t, weight=w)
    # The tree grows from the first node and spans its component only.
    component = nx.node_connected_component(undirected, ids[0])
    tree = nx.minimum_spanning_tree(undirected.subgraph(component), weight="weight")
    assert ours["mst"]["edges"] == len(component) - 1
    expected = tree.size(weight="weight")
    assert math.isclose(ours["mst"]["total"], expected, rel_tol=1e-12)


def test_max_flow(graph_case):
    multi, ours = graph_case["multi"], graph_case["ours"]
    capacities = nx.DiGraph()
    capacities.add_nodes_from(multi.nodes)
    for s, t, w in multi.edges(data="weight"):
        if s == t:
            continue
        if capacities.has_edge(s, t):
            capacities[s][t]["capacity"] += w
        else:
            capacities.add_edge(s, t, capacity=w)
    for (s, t), flow in zip(graph_case["flow_pairs"], ours["max_flow"]):
        expected = 0.0 if s == t else nx.maximum_flow_value(capacities, s, t)
        assert math.isclose(flow, expected, rel_tol=1e-9, abs_tol=1e-9), (s, t)


# PCA against scikit-learn's full SVD.

def table(seed, n, scales):
    """n rows whose principal axes are a random rotation, with the given
    standard deviations along them, shifted away from the origin."""
    rng = np.random.default_rng(seed)
    f = len(scales)
    basis, _ = np.linalg.qr(rng.normal(size=(f, f)))
    latent = rng.normal(size=(n, f)) * np.array(scales)
    return latent @ basis.T + rng.normal(size=f) * 5.0


PCA_CASES = {
    "exact": dict(seed=1, n=300, scales=[40, 20, 10, 5, 2.5, .01, .01, .01], k=3, solver="auto"),
    "exact_all": dict(seed=2, n=200, scales=[30, 12, 5, 2, 0.8, 0.3], k=6, solver="exact"),
    # 1200 rows: the automatic choice is the randomised method
    "randomized": dict(seed=3, n=1200, scales=[50, 25, 12, 6] + [.01] * 16, k=3, solver="auto"),
}


@pytest.mark.parametrize("name", sorted(PCA_CASES))
def test_pca(driver, tmp_path, name):
    case = PCA_CASES[name]
    data = table(case["seed"], case["n"], case["scales"])
    ours = run_driver(driver, "pca", {"rows": data.tolist(), "n_components": case["k"],
                                      "solver": case["solver"]}, tmp_path)
    reference = sklearn_decomposition.PCA(n_components=case["k"], svd_solver="full").fit(data)
    if name == "randomized":
        assert ours["n_iterations"] == 4
    assert len(ours["explained_variance"]) == case["k"]
    np.testing.assert_allclose(ours["explained_variance"], reference.explained_variance_, rtol=1e-9)
    np.testing.assert_allclose(ours["explained_variance_ratio"],
                               reference.explained_variance_ratio_, rtol=1e-9)
    np.testing.assert_allclose(ours["mean"], reference.mean_, rtol=1e-12, atol=1e-12)
    for mine, theirs in zip(np.array(ours["components"]), reference.components_):
        sign = 1.0 if mine @ theirs >= 0 else -1.0
        np.testing.assert_allclose(sign * mine, theirs, atol=1e-6)
