"""The synthetic social graph and vector set every system loads.

Persons carry id (0..n-1), name, age and city. KNOWS relationships have
power-law out- and in-degrees (independent Chung-Lu weights), about
`per_node` per person, no self-loops and no duplicates. Vectors are a
mixture of Gaussian clusters (dimension 128), which is how real embeddings
look more than uniform noise does.
"""
import numpy as np

CITIES = np.array([f"city{i:02d}" for i in range(50)])
SEED = 20261214


def _power_law_weights(rng, n, exponent=2.2):
    # Pareto weights, shuffled so out- and in-hubs are different persons.
    w = (1.0 - rng.random(n)) ** (-1.0 / (exponent - 1.0))
    return w / w.sum()


def _edges(rng, n, count):
    src_w = _power_law_weights(rng, n)
    dst_w = _power_law_weights(rng, n)
    edges = np.empty((0, 2), dtype=np.int64)
    while len(edges) < count:
        want = int((count - len(edges)) * 1.2) + 16
        pairs = np.stack([rng.choice(n, want, p=src_w), rng.choice(n, want, p=dst_w)], axis=1)
        pairs = pairs[pairs[:, 0] != pairs[:, 1]]
        edges = np.unique(np.concatenate([edges, pairs]), axis=0)
    edges = edges[rng.permutation(len(edges))[:count]]
    return edges[np.lexsort((edges[:, 1], edges[:, 0]))]


def make_graph(n, per_node=10, seed=SEED):
    rng = np.random.default_rng(seed)
    ages = rng.integers(18, 80, n)
    cities = rng.integers(0, len(CITIES), n)
    edges = _edges(rng, n, n * per_node)
    starts = rng.choice(n, 100, replace=False)
    lookups = rng.choice(n, 100, replace=False)
    pairs = rng.choice(n, (10, 2), replace=False)
    return dict(n=np.int64(n), age=ages, city=cities, src=edges[:, 0], dst=edges[:, 1],
                starts=starts, lookups=lookups, pairs=pairs)


def make_vectors(count=100_000, dim=128, queries=100, clusters=100, seed=SEED + 1):
    rng = np.random.default_rng(seed)
    centers = rng.normal(size=(clusters, dim)).astype(np.float32) * 4
    base = centers[rng.integers(0, clusters, count)] + rng.normal(size=(count, dim)).astype(np.float32)
    query = centers[rng.integers(0, clusters, queries)] + rng.normal(size=(queries, dim)).astype(np.float32)
    return base.astype(np.float32), query.astype(np.float32)


def brute_force_knn(base, query, k):
    """Exact k nearest neighbours by squared L2 distance, as ids."""
    base_sq = (base.astype(np.float64) ** 2).sum(1)
    out = []
    for q in query.astype(np.float64):
        d = base_sq - 2 * base @ q
        idx = np.argpartition(d, k)[:k]
        out.append(idx[np.argsort(d[idx])])
    return np.array(out)


def recall(found, truth):
    hits = sum(len(set(map(int, f)) & set(map(int, t))) for f, t in zip(found, truth))
    return hits / truth.size


def name(i):
    return f"person{int(i)}"


def person_rows(data, lo, hi):
    # Columns sliced and converted once, not indexed element by element.
    ages = data["age"][lo:hi].tolist()
    cities = CITIES[data["city"][lo:hi]].tolist()
    return [{"id": i, "name": f"person{i}", "age": a, "city": c} for i, a, c in zip(range(lo, hi), ages, cities)]


def knows_rows(data, lo, hi):
    return np.stack([data["src"][lo:hi], data["dst"][lo:hi]], axis=1).tolist()


def out_lists(data):
    """Out-neighbour lists, for the native Python answers."""
    n = int(data["n"])
    order = np.argsort(data["src"], kind="stable")
    dst = data["dst"][order]
    bounds = np.searchsorted(data["src"][order], np.arange(n + 1))
    return [dst[bounds[i]:bounds[i + 1]] for i in range(n)]


def trail_count(out, start, hops):
    """Paths of `hops` relationships from `start` that repeat no relationship,
    as a Cypher pattern counts them (no self-loops or duplicate edges here)."""
    if hops == 1:
        return len(out[start])
    if hops == 2:
        return sum(len(out[b]) for b in out[start])
    walks = sum(len(out[c]) for b in out[start] for c in out[b])
    # a->b->a->b reuses a->b: one per b with both a->b and b->a.
    back = sum(1 for b in out[start] if start in out[b])
    return walks - back
