import signal

import pytest

import kestravel


@pytest.fixture(autouse=True)
def ctrl_c_raises_keyboard_interrupt():
    """Every test runs with Python's own SIGINT handler, which raises
    KeyboardInterrupt: a test run started in the background by a shell
    without job control inherits SIGINT ignored, and Python then installs no
    handler, so a SIGINT would leave every call alone (as it must for a
    program that ignores it) and the tests that send one would wait for
    calls that never stop. The children the tests start inherit the default
    disposition, and Python gives them the handler too."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


@pytest.fixture
def client():
    """A new embedded client: an empty graph of its own."""
    return kestravel.KestravelClient.embedded()


@pytest.fixture
def remote():
    """A remote client; creating one contacts nothing."""
    return kestravel.KestravelClient.connect("http://127.0.0.1:9/")


@pytest.fixture
def people(client):
    """Alice -KNOWS-> Bob -KNOWS-> Carol, and Dave alone."""
    client.query(
        "CREATE (a:Person {name: 'Alice', age: 30})-[:KNOWS {since: 2010}]->"
        "(b:Person {name: 'Bob', age: 40})-[:KNOWS {since: 2015}]->(c:Person {name: 'Carol', age: 50})"
    )
    client.query("CREATE (:Person {name: 'Dave', age: 60})")
    return client


def node_id(client, name):
    """The id of the person with this name, as an int."""
    [[value]] = client.query("MATCH (p:Person {name: $n}) RETURN id(p) AS i", params={"n": name}).records
    return value
