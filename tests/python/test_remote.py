"""Remote mode: the embedded-only methods are refused before anything is
sent, and the other operations report that remote mode is not available."""
import pytest

import kestravel

EMBEDDED_ONLY = "Algorithm methods are only available in embedded mode. Use KestravelClient.embedded()."

REFUSED = [
    lambda c: c.page_rank(),
    lambda c: c.wcc(),
    lambda c: c.scc("L", "T"),
    lambda c: c.bfs(1, 2),
    lambda c: c.dijkstra(1, 2, weight_property="w"),
    lambda c: c.pca(["x"]),
    lambda c: c.triangle_count(),
    lambda c: c.create_vector_index("A", "v", 3),
    lambda c: c.add_vector("A", "v", 1, [1.0]),
    lambda c: c.vector_search("A", "v", [1.0]),
]


def test_the_refusal_text():
    assert len(EMBEDDED_ONLY) == 86


@pytest.mark.parametrize("call", REFUSED)
def test_embedded_only_methods_are_refused(remote, call):
    with pytest.raises(RuntimeError) as error:
        call(remote)
    assert str(error.value) == EMBEDDED_ONLY


def test_arguments_are_converted_before_the_mode_test(remote):
    with pytest.raises(TypeError, match="^argument 'source': "):
        remote.bfs("x", 1)
    with pytest.raises(OverflowError):
        remote.bfs(-1, 1)
    with pytest.raises(ValueError):
        remote.create_vector_index("A", "v", 3, "bogus")


OPERATIONS = [
    lambda c: c.query("RETURN 1"),
    lambda c: c.query("RETURN $x", params={"x": 1}),
    lambda c: c.query_readonly("RETURN 1"),
    lambda c: c.status(),
    lambda c: c.ping(),
    lambda c: c.delete_graph(),
    lambda c: c.list_graphs(),
    lambda c: c.schema(),
    lambda c: c.explain("RETURN 1"),
    lambda c: c.profile("RETURN 1"),
    lambda c: c.execute_script("RETURN 1; RETURN 2"),
]


@pytest.mark.parametrize("call", OPERATIONS)
def test_remote_operations_are_not_available_yet(remote, call):
    with pytest.raises(RuntimeError, match="remote mode is not available yet"):
        call(remote)


def test_an_empty_script_needs_no_server(remote):
    assert remote.execute_script(" ; ") == []


def test_a_remote_client_still_converts_its_arguments(remote):
    with pytest.raises(TypeError, match="^argument 'graph': "):
        remote.status(None)
    assert repr(kestravel.KestravelClient.connect("anything")) == "KestravelClient(mode='remote')"
