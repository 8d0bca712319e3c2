"""Argument kinds: what each accepts, and the errors of what it refuses."""
import pytest

import kestravel


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 0.5


class Text(str):
    pass


# (call, parameter named in the TypeError)
TYPE_ERRORS = [
    (lambda c: c.query(1), "cypher"),
    (lambda c: c.query("RETURN 1", graph=None), "graph"),
    (lambda c: c.query("RETURN 1", params=[1]), "params"),
    (lambda c: c.query_readonly(b"RETURN 1"), "cypher"),
    (lambda c: c.status(graph=3), "graph"),
    (lambda c: c.delete_graph(None), "graph"),
    (lambda c: c.schema(None), "graph"),
    (lambda c: c.explain(None), "cypher"),
    (lambda c: c.profile("RETURN 1", 7), "graph"),
    (lambda c: c.execute_script(None), "script"),
    (lambda c: c.page_rank(label=1), "label"),
    (lambda c: c.page_rank(damping=None), "damping"),
    (lambda c: c.page_rank(damping="0.85"), "damping"),
    (lambda c: c.page_rank(iterations=1.5), "iterations"),
    (lambda c: c.page_rank(tolerance=[]), "tolerance"),
    (lambda c: c.wcc(edge_type=b"T"), "edge_type"),
    (lambda c: c.scc(label=2), "label"),
    (lambda c: c.bfs("1", 2), "source"),
    (lambda c: c.bfs(1, 2.0), "target"),
    (lambda c: c.dijkstra(1, 2, weight_property=5), "weight_property"),
    (lambda c: c.pca("x"), "properties"),
    (lambda c: c.pca(["x", 1]), "properties"),
    (lambda c: c.pca(["x"], n_components=None), "n_components"),
    (lambda c: c.triangle_count(label=object()), "label"),
    (lambda c: c.create_vector_index("A", "v", "3"), "dimensions"),
    (lambda c: c.create_vector_index("A", "v", 3, metric=None), "metric"),
    (lambda c: c.add_vector("A", "v", 1, "abc"), "vector"),
    (lambda c: c.add_vector("A", "v", 1, [1.0, "x"]), "vector"),
    (lambda c: c.add_vector("A", "v", None, [1.0]), "node_id"),
    (lambda c: c.vector_search("A", "v", 5), "query_vector"),
    (lambda c: c.vector_search("A", "v", [1.0], k="3"), "k"),
    (lambda c: c.vector_search(None, "v", [1.0]), "label"),
]


@pytest.mark.parametrize("call, name", TYPE_ERRORS)
def test_type_errors_name_the_parameter(client, call, name):
    with pytest.raises(TypeError) as error:
        call(client)
    assert type(error.value) is TypeError
    assert str(error.value).startswith(f"argument '{name}': ")


# Every integer and float parameter of the methods, with what it takes:
# (method, parameter, call with the value, error prefix, what it takes).
NUMBERS = [
    ("page_rank", "iterations", lambda c, v: c.page_rank(iterations=v), "Algorithm", "an integer from 0 to 10000"),
    ("page_rank", "damping", lambda c, v: c.page_rank(damping=v), "Algorithm", "a number from 0 to 1"),
    ("page_rank", "tolerance", lambda c, v: c.page_rank(tolerance=v), "Algorithm", "a number of 0 or more"),
    ("bfs", "source", lambda c, v: c.bfs(v, 1), "Algorithm", "an integer node id"),
    ("bfs", "target", lambda c, v: c.bfs(1, v), "Algorithm", "an integer node id"),
    ("dijkstra", "source", lambda c, v: c.dijkstra(v, 1), "Algorithm", "an integer node id"),
    ("dijkstra", "target", lambda c, v: c.dijkstra(1, v), "Algorithm", "an integer node id"),
    ("pca", "n_components", lambda c, v: c.pca(["x"], n_components=v), "Algorithm", "an integer of 0 or more"),
    ("create_vector_index", "dimensions", lambda c, v: c.create_vector_index("A", "v", v), "Vector",
     "an integer of 1 or more"),
    ("add_vector", "node_id", lambda c, v: c.add_vector("A", "v", v, [1.0]), "Vector", "an integer node id"),
    ("vector_search", "k", lambda c, v: c.vector_search("A", "v", [1.0], k=v), "Vector", "an integer of 1 or more"),
]

# Values outside the range of every integer parameter: negative, beyond 64
# bits; and how the refusal shows them.
EVERY_INTEGER_REFUSES = [(-1, "-1"), (2**63, "9223372036854775808"), (2**64 + 5, "18446744073709551621"),
                         (-(10**30), "-" + "1" + "0" * 30)]
# Values outside some parameters' own bounds. An int too large for a float
# is within no number's bounds.
OWN_BOUNDS = {
    ("page_rank", "iterations"): [(10001, "10001"), (2**62, str(2**62))],
    ("page_rank", "damping"): [(1.5, "1.5"), (-0.25, "-0.25"), (-1, "-1"), (float("nan"), "nan"),
                               (2**64 + 5, "18446744073709551621"), (10**400, "1" + "0" * 400)],
    ("page_rank", "tolerance"): [(-1e-9, "-1e-09"), (-1, "-1"), (float("-inf"), "-inf"),
                                 (-(10**30), "-" + "1" + "0" * 30), (10**400, "1" + "0" * 400)],
    ("create_vector_index", "dimensions"): [(0, "0")],
    ("vector_search", "k"): [(0, "0")],
}
OUT_OF_RANGE = [(method, name, call, prefix, takes, value, shown)
                for method, name, call, prefix, takes in NUMBERS
                for value, shown in (EVERY_INTEGER_REFUSES if takes.startswith("an integer") else [])
                + OWN_BOUNDS.get((method, name), [])]


@pytest.mark.parametrize("method, name, call, prefix, takes, value, shown", OUT_OF_RANGE,
                         ids=[f"{m}-{n}-{s[:12]}" for m, n, _, _, _, _, s in OUT_OF_RANGE])
def test_numbers_out_of_range_are_refused_by_the_one_bound_check(client, method, name, call, prefix, takes, value,
                                                                 shown):
    with pytest.raises(RuntimeError) as error:
        call(client, value)
    assert type(error.value) is RuntimeError
    assert str(error.value) == f"{prefix} error: {method}: argument {name} must be {takes}, got {shown}"


# The values at the edges of the ranges pass the check (what the call does
# with them is its own affair: a node id that no node has gives no path).
IN_RANGE = {
    ("page_rank", "iterations"): [0, 10000, True],
    ("page_rank", "damping"): [0, 1, 0.0, 1.0],
    ("page_rank", "tolerance"): [0, 0.0, float("inf"), 10**300, 2**64],
    ("bfs", "source"): [0, 2**63 - 1],
    ("bfs", "target"): [0, 2**63 - 1],
    ("dijkstra", "source"): [0, 2**63 - 1],
    ("dijkstra", "target"): [0, 2**63 - 1],
    ("pca", "n_components"): [0, 2**63 - 1],
    ("create_vector_index", "dimensions"): [1, 2**40],
    ("add_vector", "node_id"): [0, 2**63 - 1],
    ("vector_search", "k"): [1, 2**63 - 1],
}


@pytest.mark.parametrize("method, name, call, prefix, takes", NUMBERS, ids=[f"{m}-{n}" for m, n, *_ in NUMBERS])
def test_numbers_at_the_edges_of_their_range_pass_the_check(client, method, name, call, prefix, takes):
    for value in IN_RANGE[(method, name)]:
        try:
            call(client, value)
        except RuntimeError as error:
            assert " must be " not in str(error), (value, str(error))


def test_the_procedures_refuse_with_the_same_text(client):
    with pytest.raises(RuntimeError) as error:
        client.query("CALL algo.pageRank({iterations: -1})")
    assert str(error.value).endswith("algo.pageRank: option iterations must be an integer from 0 to 10000, got -1")
    with pytest.raises(RuntimeError) as error:
        client.query("CALL algo.shortestPath(-1, 2)")
    assert str(error.value).endswith("algo.shortestPath: argument source must be an integer node id, got -1")


def test_lone_surrogates_raise_unicode_encode_error(client):
    with pytest.raises(UnicodeEncodeError):
        client.query("RETURN '\ud800'")
    with pytest.raises(UnicodeEncodeError):
        client.create_vector_index("\udfff", "v", 2)


def test_the_cause_of_a_type_error_is_kept():
    class Broken:
        def __index__(self):
            raise TypeError("no index here") from ValueError("root cause")

    with pytest.raises(TypeError) as error:
        kestravel.KestravelClient.embedded().bfs(Broken(), 1)
    assert str(error.value) == "argument 'source': no index here"
    assert isinstance(error.value.__cause__, ValueError)
    assert str(error.value.__cause__) == "root cause"


def test_other_failures_of_a_conversion_pass_unchanged(client):
    class Failing:
        def __float__(self):
            raise ZeroDivisionError("boom")

    with pytest.raises(ZeroDivisionError, match="^boom$"):
        client.page_rank(damping=Failing())


def test_arguments_are_converted_in_parameter_order(client):
    with pytest.raises(TypeError, match="^argument 'source': "):
        client.bfs("a", "b")
    with pytest.raises(TypeError, match="^argument 'label': "):
        client.create_vector_index(1, 2, "x")


def test_binding_errors_for_missing_surplus_and_unknown_arguments(client):
    with pytest.raises(TypeError):
        client.query()
    with pytest.raises(TypeError):
        client.ping(1)
    with pytest.raises(TypeError):
        client.status(graph="default", other=1)
    with pytest.raises(TypeError):
        client.bfs(1, 2, source=1)


def test_accepted_forms(people):
    c = people
    # str subclasses, keywords, __index__ and __float__ objects, ints as reals.
    assert len(c.query(cypher=Text("MATCH (p:Person) RETURN p"), graph=Text("default"))) == 4
    assert c.bfs(Index(1), Index(1), label=Text("Person")) is not None
    assert isinstance(c.page_rank(damping=1, iterations=Index(3), tolerance=Real()), dict)
    assert c.pca(("age",), n_components=True)["n_features"] == 1
    c.create_vector_index("Person", "v", Index(2))
    c.add_vector("Person", "v", 1, (Real(), Index(1)))
    assert c.vector_search("Person", "v", range(2), k=Index(1))[0][0] == 1


def test_none_means_absent_only_for_optional_texts_and_params(people):
    assert people.wcc(label=None) == people.wcc()
    assert people.triangle_count(None, None) == people.triangle_count()
    assert len(people.query("MATCH (p) RETURN p", params=None)) == 4
