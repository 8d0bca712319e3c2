"""The method table of KestravelClient: text signatures and docstrings."""
import inspect

import pytest

import kestravel

METHODS = [
    ("embedded", "()", "Create an in-process embedded client (no server needed)"),
    ("connect", "(url)", "Connect to a running Kestravel server via HTTP"),
    ("query", "(cypher, graph='default', params=None)", "Execute a Cypher query"),
    ("query_readonly", "(cypher, graph='default', params=None)", "Execute a read-only Cypher query"),
    ("status", "(graph='default')", "Get server status"),
    ("ping", "()", "Ping the server"),
    ("delete_graph", "(graph='default')", "Delete a graph"),
    ("list_graphs", "()", "List graphs"),
    ("page_rank", "(label=None, edge_type=None, damping=0.85, iterations=20, tolerance=1e-06)",
     "Run PageRank on the graph.\nReturns dict mapping node_id -> score.\n"
     "iterations from 0 to 10000, damping from 0 to 1, tolerance 0 or more (RuntimeError otherwise)."),
    ("wcc", "(label=None, edge_type=None)",
     "Detect weakly connected components.\nReturns dict with 'components' (dict of component_id -> "
     "list of node IDs) and 'component_count'."),
    ("scc", "(label=None, edge_type=None)",
     "Detect strongly connected components.\nReturns dict with 'components' and 'component_count'."),
    ("bfs", "(source, target, label=None, edge_type=None)",
     "Breadth-first search from source to target.\n"
     "Returns dict with 'path' (list of node IDs, source first) and 'cost' (the number of\n"
     "relationships, a float), or None if no path.\n"
     "Follows each relationship only from its start node to its end node, as stored: a path\n"
     "that needs one the other way is not found (None). For either direction, use Cypher:\n"
     "MATCH p = shortestPath((a)-[*]-(b)) WHERE id(a) = $source AND id(b) = $target.\n"
     "source and target are node ids, integers of 0 or more (RuntimeError otherwise)."),
    ("dijkstra", "(source, target, label=None, edge_type=None, weight_property=None)",
     "Dijkstra's shortest path from source to target (weighted).\n"
     "Returns dict with 'path' (list of node IDs, source first) and 'cost' (the sum of the\n"
     "weights, a float), or None if no path.\n"
     "Follows each relationship only from its start node to its end node, as stored: a path\n"
     "that needs one the other way is not found (None). Cypher's shortestPath((a)-[*]-(b))\n"
     "takes either direction but counts hops; for weights both ways, store both directions.\n"
     "source and target are node ids, integers of 0 or more (RuntimeError otherwise)."),
    ("pca", "(properties, label=None, n_components=2)",
     "Run PCA on node numeric properties.\n"
     "Returns dict with 'components', 'explained_variance', 'explained_variance_ratio',\n"
     "'mean', 'std_dev', 'n_samples', 'n_features'.\n"
     "n_components 0 or more (RuntimeError otherwise)."),
    ("triangle_count", "(label=None, edge_type=None)", "Count triangles in the graph."),
    ("create_vector_index", "(label, property, dimensions, metric='cosine')",
     'Create a vector index for a label/property.\nmetric: "cosine", "l2", "dot" or "inner_product".\n'
     "An index that exists with the same dimensions and metric is kept, vectors and all;\n"
     'with others it is refused ("already exists"). dimensions 1 or more (RuntimeError otherwise).'),
    ("add_vector", "(label, property, node_id, vector)",
     "Add a vector for a node in a vector index, replacing the node's earlier vector there.\n"
     "node_id is a node id, an integer of 0 or more (RuntimeError otherwise). MemoryError when\n"
     "the index cannot grow for it; the index is then unchanged."),
    ("vector_search", "(label, property, query_vector, k=10)",
     "Search for k nearest neighbors. Returns list of (node_id, distance) tuples,\n"
     'nearest first, each node once; the distance is 1 - cosine similarity ("cosine"),\n'
     'the Euclidean distance ("l2") or 1 - dot product ("dot"). k must be 1 or more\n'
     "(RuntimeError otherwise)."),
    ("schema", "(graph='default')",
     "Get schema summary for the graph.\nIn embedded mode, returns a string with node/edge type counts.\n"
     "In remote mode, fetches from the /api/schema endpoint."),
    ("explain", "(cypher, graph='default')",
     "Return the EXPLAIN plan for a Cypher query without executing it."),
    ("profile", "(cypher, graph='default')", "Execute a Cypher query with PROFILE instrumentation."),
    ("execute_script", "(script, graph='default')",
     "Execute a multi-statement Cypher script.\nSplits on semicolons and executes each statement in order.\n"
     "Returns a list of QueryResult objects.\n"
     "Each statement is all-or-nothing: one that fails changes nothing. The\n"
     "statements before a failing one are not undone: their changes stay, and\n"
     "the failing statement's error is raised."),
]


def test_the_client_has_22_methods_and_a_repr():
    public = {name for name in vars(kestravel.KestravelClient) if not name.startswith("_")}
    assert public == {name for name, _, _ in METHODS}
    assert len(METHODS) == 22


@pytest.mark.parametrize("name, signature, doc", METHODS, ids=[m[0] for m in METHODS])
def test_signature_and_doc(name, signature, doc):
    method = getattr(kestravel.KestravelClient.embedded(), name)
    assert str(inspect.signature(method)) == signature
    assert method.__doc__ == doc


@pytest.mark.parametrize("name, signature, doc", METHODS[2:], ids=[m[0] for m in METHODS[2:]])
def test_instance_methods_take_self_first(name, signature, doc):
    unbound = getattr(kestravel.KestravelClient, name)
    rest = signature[1:]
    assert str(inspect.signature(unbound)) == "(self" + (", " + rest if rest != ")" else ")")


def test_every_parameter_is_positional_or_keyword():
    for name, _, _ in METHODS:
        method = getattr(kestravel.KestravelClient.embedded(), name)
        for parameter in inspect.signature(method).parameters.values():
            assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD, (name, parameter)
