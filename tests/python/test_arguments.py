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


@pytest.mark.parametrize("call", [
    lambda c: c.bfs(-1, 1),
    lambda c: c.bfs(1, 2**64),
    lambda c: c.vector_search("A", "v", [1.0], k=-1),
    lambda c: c.page_rank(iterations=-5),
    lambda c: c.add_vector("A", "v", 2**70, [1.0]),
])
def test_out_of_range_integers_raise_overflow_error_unchanged(client, call):
    with pytest.raises(OverflowError) as error:
        call(client)
    assert not str(error.value).startswith("argument")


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
