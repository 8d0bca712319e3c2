"""Remote mode: KestravelClient.connect(url) against the test protocol server
run as a separate process, compared with embedded mode; error replies of a
scripted server; URL checks; and the embedded-only methods refused before
anything is sent."""
import base64
import contextlib
import json
import math
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import threading

import pytest

import kestravel

SERVER = pathlib.Path(__file__).resolve().parents[1] / "remote" / "protocol_server.py"
START_TIMEOUT = 60.0
STOP_TIMEOUT = 10.0

EMBEDDED_ONLY = "Algorithm methods are only available in embedded mode. Use KestravelClient.embedded()."
READ_ONLY_REFUSAL = "Query error: Runtime error: Read-only query refused: the statement changes the graph"
DECODING_FAILURE = "HTTP error: error decoding response body"


# ---------------------------------------------------------------- servers


@contextlib.contextmanager
def protocol_server(*args):
    """Runs protocol_server.py with `args` in its own process (the same
    interpreter, so the same built module) and yields its port. The process
    is always stopped afterwards."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(
            [sys.executable, str(SERVER), *args],
            stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL, text=True,
        )
        try:
            first = []
            reader = threading.Thread(target=lambda: first.append(process.stdout.readline()), daemon=True)
            reader.start()
            reader.join(START_TIMEOUT)
            if not first or not first[0].strip().isdigit():
                errors.seek(0)
                pytest.fail(f"protocol server gave no port (got {first!r}); stderr: "
                            + errors.read().decode(errors="replace")[-2000:])
            yield int(first[0])
        finally:
            process.terminate()
            try:
                process.wait(STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(STOP_TIMEOUT)
            process.stdout.close()


@pytest.fixture(scope="module")
def server_port():
    """The port of one embedded-mode protocol server for the whole module."""
    with protocol_server("embedded") as port:
        yield port


@pytest.fixture
def served(server_port):
    """A remote client of the embedded-mode server, its graph emptied."""
    client = kestravel.KestravelClient.connect(f"http://127.0.0.1:{server_port}")
    client.delete_graph()
    assert client.status().nodes == 0
    return client


@pytest.fixture
def scripted(tmp_path):
    """start(replies, user_info="", base_path="/") -> (client, requests): a
    remote client of a scripted server answering `replies`, and a function
    giving the requests it has received so far."""
    servers = contextlib.ExitStack()
    count = iter(range(1000))

    def start(replies, user_info="", base_path="/"):
        log = tmp_path / f"requests-{next(count)}.jsonl"
        log.touch()
        port = servers.enter_context(protocol_server("scripted", "--script", json.dumps(replies), "--log", str(log)))
        client = kestravel.KestravelClient.connect(f"http://{user_info}127.0.0.1:{port}{base_path}")

        def requests():
            return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines()]

        return client, requests

    with servers:
        yield start


def both(served, script):
    """Runs each statement of `script` (a list of (cypher, params)) on the
    remote client and on a new embedded client; the two lists of results
    as comparable tuples."""
    embedded = kestravel.KestravelClient.embedded()
    out = []
    for client in (served, embedded):
        results = []
        for cypher, params in script:
            r = client.query(cypher, params=params)
            results.append((repr(r), r.columns, r.records, r.nodes, r.edges, len(r)))
        out.append(results)
    return out


# ---------------------------------------------------------------- refusals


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
def test_embedded_only_methods_are_refused_without_a_request(scripted, call):
    client, requests = scripted([{"status": 500}])
    with pytest.raises(RuntimeError) as error:
        call(client)
    assert str(error.value) == EMBEDDED_ONLY
    assert requests() == []


def test_arguments_are_converted_before_the_mode_test(remote):
    with pytest.raises(TypeError, match="^argument 'source': "):
        remote.bfs("x", 1)
    with pytest.raises(RuntimeError, match="^Algorithm error: bfs: argument source must be an integer node id, got -1$"):
        remote.bfs(-1, 1)
    with pytest.raises(ValueError):
        remote.create_vector_index("A", "v", 3, "bogus")


def test_a_remote_client_still_converts_its_arguments(remote):
    with pytest.raises(TypeError, match="^argument 'graph': "):
        remote.status(None)
    with pytest.raises(TypeError, match="^argument 'params': "):
        remote.query("RETURN 1", params=[1])
    assert repr(remote) == "KestravelClient(mode='remote')"


# ---------------------------------------------------------------- queries


SCRIPTS = {
    "literals": [("RETURN 1 AS one, -2.5 AS f, 'x' AS s, null AS n, true AS b, [1, 'a', [2.0]] AS l, "
                  "{k: {z: [1, null]}} AS m", None)],
    "params": [("RETURN $i AS i, $f AS f, $s AS s, $l AS l, $d AS d, $n AS n",
                {"i": -7, "f": 0.25, "s": "é😀\n\"q\"", "l": [1, 2.5, "x", [True, None]],
                 "d": {"a": {"b": [1, {"c": "d"}]}}, "n": None})],
    "empty params": [("RETURN 1 AS x", {})],
    "special values": [("RETURN $big AS big, $bytes AS bytes, "
                        "date('2024-01-02') AS d, duration('P1D') AS p, [] AS l, {} AS m",
                        {"big": 2**64, "bytes": b"ab"})],
    "no rows": [("MATCH (n:Missing) RETURN n", None)],
    "nodes, relationships and paths": [
        ("CREATE (a:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2010, w: 0.5}]->"
         "(b:Person:Admin {name: 'Bo'}) RETURN a, b", None),
        ("MATCH p = (a:Person)-[r:KNOWS]->(b) RETURN p, r, a, b.name", None),
        ("MATCH (n) RETURN n ORDER BY n.name", None),
    ],
    "several rows and aggregates": [
        ("UNWIND range(1, 4) AS i CREATE (:N {i: i, f: i * 1.5})", None),
        ("MATCH (n:N) RETURN n.i AS i, n.f AS f ORDER BY i", None),
        ("MATCH (n:N) WITH n ORDER BY n.i RETURN count(n) AS c, sum(n.f) AS s, collect(n.i) AS l", None),
        ("MATCH (n:N) WHERE n.i > $min RETURN n.i ORDER BY n.i", {"min": 2}),
    ],
}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_query_results_match_embedded_mode(served, script):
    remote_results, embedded_results = both(served, script)
    assert remote_results == embedded_results
    # Each script but "no rows" ends in a statement that returns rows.
    assert bool(remote_results[-1][2]) != script[0][0].startswith("MATCH (n:Missing)")


def test_nan_and_infinities_come_back_as_none(served):
    # JSON text has no such numbers: the server writes them as null, where
    # embedded mode gives the floats themselves.
    cypher = "RETURN $nan AS nan, $inf AS inf, 1e308 * 10 AS over, [0.0 / 0.0] AS l"
    params = {"nan": float("nan"), "inf": float("inf")}
    assert served.query(cypher, params=params).records == [[None, None, None, [None]]]
    [[nan, inf, over, l]] = kestravel.KestravelClient.embedded().query(cypher, params=params).records
    assert math.isnan(nan) and inf == over == math.inf and math.isnan(l[0])


@pytest.mark.parametrize(
    "value",
    [0, -1, 2**62, -(2**63), 2**63 - 1, 1.5, 2.0, -0.25, 1e300, "", "a'b\"c\\", "日本語", True, False, None,
     [], {}, [1, [2, [3, ["x"]]]], {"k": [{"n": 1.5}]}],
    ids=repr,
)
def test_parameters_round_trip(served, value):
    [[got]] = served.query("RETURN $v AS v", params={"v": value}).records
    assert got == value
    assert type(got) is type(value)


def test_tuples_go_as_lists(served):
    assert served.query("RETURN $v AS v", params={"v": (1, (2, "x"))}).records == [[[1, [2, "x"]]]]


def test_graph_elements_in_results(served):
    served.query("CREATE (:City {name: 'A'})-[:ROAD {km: 12.5}]->(:City {name: 'B'})")
    result = served.query("MATCH p = (a)-[r:ROAD]->(b) RETURN p, r, a, b")
    assert result.columns == ["p", "r", "a", "b"]
    [[path, road, a, b]] = result.records
    assert a["labels"] == ["City"] and a["properties"] == {"name": "A"}
    assert b["properties"] == {"name": "B"}
    assert road["type"] == "ROAD" and road["properties"] == {"km": 12.5}
    assert (road["source"], road["target"]) == (a["id"], b["id"])
    assert path == {"nodes": [a["id"], b["id"]], "edges": [road["id"]], "length": 1}
    assert result.edges == [road]
    assert len(result) == 1
    assert repr(result) == 'QueryResult(columns=["p", "r", "a", "b"], records=1)'


def test_a_failing_query_raises_with_the_server_text(served):
    with pytest.raises(RuntimeError) as error:
        served.query("RETURN nope(")
    with pytest.raises(RuntimeError) as embedded_error:
        kestravel.KestravelClient.embedded().query("RETURN nope(")
    # The test server sends the embedded error text as the reply's "error".
    assert str(error.value) == str(embedded_error.value)


def test_query_readonly_reads(served):
    served.query("CREATE (:R {v: 1}), (:R {v: 2})")
    result = served.query_readonly("MATCH (n:R) WHERE n.v >= $v RETURN n.v", params={"v": 2})
    assert result.records == [[2]]
    assert served.query_readonly("MATCH (n:R) RETURN count(n) AS c").records == [[2]]


WRITES = ["CREATE (n)", "MATCH (n) SET n.x = 1", "MATCH (n) DETACH DELETE n", "MERGE (:M)",
          "MATCH (n) REMOVE n.x RETURN n"]


@pytest.mark.parametrize("cypher", WRITES)
def test_query_readonly_refuses_a_write_before_sending(scripted, cypher):
    client, requests = scripted([{"json": {"columns": [], "records": [], "nodes": [], "edges": []}}])
    for params in (None, {"x": 1}):
        with pytest.raises(RuntimeError) as error:
            client.query_readonly(cypher, params=params)
        assert str(error.value) == READ_ONLY_REFUSAL
    assert requests() == []


def test_query_readonly_leaves_the_served_graph_unchanged(served):
    served.query("CREATE (:Keep)")
    with pytest.raises(RuntimeError, match="^" + READ_ONLY_REFUSAL + "$"):
        served.query_readonly("MATCH (n) DETACH DELETE n")
    assert served.query("MATCH (n:Keep) RETURN count(n)").records == [[1]]


@pytest.mark.parametrize("operation", ["explain", "profile"])
def test_explain_and_profile_match_embedded_mode(served, operation):
    embedded = kestravel.KestravelClient.embedded()
    setup = "CREATE (:P {n: 1})-[:R]->(:P {n: 2})"
    cypher = "MATCH (a:P)-[:R]->(b) RETURN a.n, b.n"
    texts = []
    for client in (served, embedded):
        client.query(setup)
        result = getattr(client, operation)(cypher)
        assert len(result.columns) == 1 and len(result) == 1
        [[text]] = result.records
        texts.append((result.columns, repr(result), text))
    (remote_columns, remote_repr, remote_text), (columns, embedded_repr, embedded_text) = texts
    assert (remote_columns, remote_repr) == (columns, embedded_repr)
    if operation == "explain":
        assert remote_text == embedded_text
    else:
        # The profile holds an execution time; the plan before it is the same.
        marker = "--- Profile ---"
        assert marker in remote_text
        assert remote_text.split(marker)[0] == embedded_text.split(marker)[0]
    # Neither ran the statement's writes: explain a CREATE leaves no node.
    served.explain("CREATE (:Never)")
    assert served.query("MATCH (n:Never) RETURN count(n)").records == [[0]]


def test_profile_of_a_write_is_refused_as_in_embedded_mode(served):
    embedded = kestravel.KestravelClient.embedded()
    messages = []
    for client in (served, embedded):
        with pytest.raises(RuntimeError) as raised:
            client.profile("CREATE (:Never)")
        messages.append(str(raised.value))
        assert client.query("MATCH (n:Never) RETURN count(n)").records == [[0]]
    assert messages[0] == messages[1]
    assert messages[0].startswith("Query error: profile() takes statements that only read")


# ---------------------------------------------------------------- other operations


def test_status_and_ping(served):
    served.query("CREATE (:A)-[:T]->(:B), (:C)")
    status = served.status()
    embedded = kestravel.KestravelClient.embedded()
    embedded.query("CREATE (:A)-[:T]->(:B), (:C)")
    assert repr(status) == repr(embedded.status())
    assert (status.status, status.nodes, status.edges) == ("healthy", 3, 1)
    assert served.ping() == "PONG"


def test_schema_is_the_reply_json_indented(served):
    statement = "CREATE (:Person {name: 'x'})-[:KNOWS]->(:Person), (:City)"
    served.query(statement)
    embedded = kestravel.KestravelClient.embedded()
    embedded.query(statement)
    text = served.schema()
    assert json.loads(text) == {"schema": embedded.schema()}
    assert text == json.dumps({"schema": embedded.schema()}, indent=2, sort_keys=True, ensure_ascii=False)


def test_delete_graph_empties_the_served_graph(served):
    served.query("CREATE (:A)-[:T]->(:B)")
    assert served.delete_graph() is None
    assert served.query("MATCH (n) RETURN count(n)").records == [[0]]
    assert (served.status().nodes, served.status().edges) == (0, 0)


def test_delete_graph_reports_a_refused_deletion(served):
    # The test server holds only "default": another graph is refused, and
    # the served graph keeps its content.
    served.query("CREATE (:Kept)")
    with pytest.raises(RuntimeError) as error:
        served.delete_graph(graph="other")
    assert str(error.value) == "Query error: Graph 'other' not found"
    assert served.query("MATCH (n:Kept) RETURN count(n)").records == [[1]]


def test_list_graphs_sends_nothing(scripted):
    client, requests = scripted([{"status": 500}])
    assert client.list_graphs() == ["default"]
    assert requests() == []


SCRIPT = """
// a comment; with a semicolon
CREATE (:S {t: 'a;b'}), (:S {t: "c;d"});
MATCH (s:S) RETURN s.t ORDER BY s.t; /* ; */
RETURN 'x;' AS a, "';'" AS b;
"""


def test_execute_script_matches_embedded_mode(served):
    embedded = kestravel.KestravelClient.embedded()
    outcomes = []
    for client in (served, embedded):
        results = client.execute_script(SCRIPT)
        outcomes.append([(repr(r), r.columns, r.records) for r in results])
    assert outcomes[0] == outcomes[1]
    assert [records for _, _, records in outcomes[0]] == [[], [["a;b"], ["c;d"]], [["x;", "';'"]]]


def test_execute_script_stops_at_the_first_failure(served):
    with pytest.raises(RuntimeError, match="^Query error: "):
        served.execute_script("CREATE (:First); RETURN nope(; CREATE (:Never)")
    assert served.query("MATCH (n:First) RETURN count(n)").records == [[1]]
    assert served.query("MATCH (n:Never) RETURN count(n)").records == [[0]]


def test_an_empty_script_sends_nothing(scripted):
    client, requests = scripted([{"status": 500}])
    assert client.execute_script(" ; // only a comment\n ;") == []
    assert requests() == []


# ---------------------------------------------------------------- requests

GOOD_STATUS = {"json": {"status": "healthy", "version": "1", "storage": {"nodes": 0, "edges": 0}}}


def query_body(graph, query, params=None):
    body = {"graph": graph, "query": query}
    if params is not None:
        body["params"] = params
    return json.dumps(body, separators=(",", ":"), sort_keys=True)


REQUESTS = [
    (lambda c: c.query("RETURN 1"), [("POST", "/api/query", query_body("default", "RETURN 1"))]),
    (lambda c: c.query("RETURN $x", "g", {"x": [1.5, {"y": None}]}),
     [("POST", "/api/query", query_body("g", "RETURN $x", {"x": [1.5, {"y": None}]}))]),
    (lambda c: c.query("RETURN 1", params={}), [("POST", "/api/query", query_body("default", "RETURN 1", {}))]),
    (lambda c: c.query_readonly("MATCH (n) RETURN n", params={"a": 1}),
     [("POST", "/api/query", query_body("default", "MATCH (n) RETURN n", {"a": 1}))]),
    (lambda c: c.explain("RETURN 1"), [("POST", "/api/query", query_body("default", "EXPLAIN RETURN 1"))]),
    (lambda c: c.profile("RETURN 1", "g"), [("POST", "/api/query", query_body("g", "PROFILE RETURN 1"))]),
    (lambda c: c.status("a b/é"), [("GET", "/api/status?graph=a%20b%2F%C3%A9", "")]),
    (lambda c: c.ping(), [("GET", "/api/status?graph=default", "")]),
    (lambda c: c.schema("x&y=1"), [("GET", "/api/schema?graph=x%26y%3D1", "")]),
    (lambda c: c.delete_graph("g 1"),
     [("POST", "/api/query", query_body("g 1", "MATCH (n) DETACH DELETE n")), ("DELETE", "/api/graphs/g%201", "")]),
    (lambda c: c.execute_script("RETURN 'a;b'; RETURN 2", "g"),
     [("POST", "/api/query", query_body("g", "RETURN 'a;b'"))]),
]


@pytest.mark.parametrize(("call", "expected"), REQUESTS)
def test_the_requests_sent(scripted, call, expected):
    client, requests = scripted([{"status": 404, "json": {"error": "no"}}])
    with pytest.raises(RuntimeError):
        call(client)
    assert [(r["method"], r["target"], r["body"]) for r in requests()] == expected


@pytest.mark.parametrize("base_path", ["/db", "/db/", "/db//"])
def test_a_base_path_comes_before_the_endpoint(scripted, base_path):
    client, requests = scripted([GOOD_STATUS], base_path=base_path)
    assert client.ping() == "PONG"
    assert [r["target"] for r in requests()] == ["/db/api/status?graph=default"]


def test_threads_share_a_remote_client(served):
    failures = []

    def work(n):
        try:
            for i in range(20):
                [[got]] = served.query("RETURN $n * 100 + $i AS v", params={"n": n, "i": i}).records
                if got != n * 100 + i:
                    failures.append((n, i, got))
        except Exception as error:  # reported below
            failures.append((n, repr(error)))

    threads = [threading.Thread(target=work, args=(n,), daemon=True) for n in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert failures == []


# ---------------------------------------------------------------- error replies

ERROR_REPLIES = [
    ({"status": 400, "json": {"error": "boom: line 1\nline 2 ü"}}, "query", "Query error: boom: line 1\nline 2 ü"),
    ({"status": 422, "json": {"error": "bad"}}, "query_readonly", "Query error: bad"),
    ({"status": 400, "json": {"error": "plan refused"}}, "explain", "Query error: plan refused"),
    ({"status": 500, "body": "oops"}, "query", "Query error: Unknown error"),
    ({"status": 500, "json": {"error": 42}}, "profile", "Query error: Unknown error"),
    ({"status": 500, "body": ""}, "status", "Connection error: Status endpoint returned 500 Internal Server Error"),
    ({"status": 500, "body": ""}, "ping", "Connection error: Status endpoint returned 500 Internal Server Error"),
    ({"status": 503, "body": ""}, "schema", "Connection error: Schema endpoint returned 503 Service Unavailable"),
    ({"body": "{not json"}, "query", DECODING_FAILURE),
    ({"body": "{not json"}, "status", DECODING_FAILURE),
    ({"body": "{not json"}, "schema", DECODING_FAILURE),
    ({"json": {"columns": "x"}}, "query", DECODING_FAILURE),
    # A record with a value beyond its columns.
    ({"json": {"columns": ["a"], "records": [[1, 2]], "nodes": [], "edges": []}}, "query", DECODING_FAILURE),
    ({"json": {"status": "degraded", "version": "1", "storage": {"nodes": 0, "edges": 0}}}, "ping",
     "Connection error: Server unhealthy: degraded"),
]

CALLS = {
    "query": lambda c: c.query("RETURN 1"),
    "query_readonly": lambda c: c.query_readonly("RETURN 1"),
    "explain": lambda c: c.explain("RETURN 1"),
    "profile": lambda c: c.profile("RETURN 1"),
    "status": lambda c: c.status(),
    "ping": lambda c: c.ping(),
    "schema": lambda c: c.schema(),
}


@pytest.mark.parametrize(("reply", "operation", "message"), ERROR_REPLIES)
def test_error_replies_raise_with_the_full_text(scripted, reply, operation, message):
    client, requests = scripted([reply])
    with pytest.raises(RuntimeError) as error:
        CALLS[operation](client)
    assert str(error.value) == message
    assert len(requests()) == 1


def test_a_scripted_success_is_decoded(scripted):
    client, _ = scripted([GOOD_STATUS, {"json": {"b": [1], "a": "é"}}])
    assert repr(client.status()) == "ServerStatus(status='healthy', version='1', nodes=0, edges=0)"
    assert client.schema() == '{\n  "a": "é",\n  "b": [\n    1\n  ]\n}'


def test_a_server_that_never_answers_is_left_on_ctrl_c():
    """A server that takes the connection and the request and never answers:
    the call waits (connect() has no timeout to shorten from Python; the
    C++ tests cover the client's bounds) until Ctrl-C, which it gives up
    on as a statement does, with KeyboardInterrupt."""
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        received = []

        def take_the_request_and_stay_silent():
            conn, _ = server.accept()
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    request += chunk
                received.append(request)
                # Ctrl-C, once the request is in and the client waits.
                signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
                conn.recv(65536)  # until the client closes the connection

        silent = threading.Thread(target=take_the_request_and_stay_silent, daemon=True)
        silent.start()
        client = kestravel.KestravelClient.connect(f"http://127.0.0.1:{port}")
        with pytest.raises(KeyboardInterrupt):
            client.ping()
        silent.join(timeout=60)
    assert received and received[0].startswith(b"GET /api/status?graph=default HTTP/1.1\r\n")
    assert not silent.is_alive()


def test_a_closed_port_raises():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    client = kestravel.KestravelClient.connect(f"http://127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as error:
        client.ping()
    assert str(error.value) == f"HTTP error: error sending request for url (http://127.0.0.1:{port}/api/status?graph=default)"


# ---------------------------------------------------------------- URLs


@pytest.mark.parametrize(
    ("url", "message"),
    [
        ("anything", "HTTP error: builder error for url (anything): not an absolute http or https URL with a host"),
        ("ftp://x", "HTTP error: builder error for url (ftp://x): not an absolute http or https URL with a host"),
        ("http://h/?q=1", "HTTP error: builder error for url (http://h/?q=1): a server URL takes no query"),
        ("http://h/#f", "HTTP error: builder error for url (http://h/#f): a server URL takes no fragment"),
        ("http://", "HTTP error: builder error for url (http://): not an absolute http or https URL with a host"),
        ("", "HTTP error: builder error for url (): not an absolute http or https URL with a host"),
        ("http:///api", "HTTP error: builder error for url (http:///api): not an absolute http or https URL with a host"),
    ],
)
def test_invalid_urls_are_refused(url, message):
    with pytest.raises(RuntimeError) as error:
        kestravel.KestravelClient.connect(url)
    assert str(error.value) == message


@pytest.mark.parametrize("url", ["http://h", "https://h:8443/", "http://127.0.0.1:1/base/", "HTTP://u:p@h"])
def test_valid_urls_contact_nothing(url):
    assert repr(kestravel.KestravelClient.connect(url)) == "KestravelClient(mode='remote')"


@pytest.mark.parametrize("url", ["http://bob:s3cr3t@h/?q=1", "ftp://bob:s3cr3t@h", "http://bob:s3cr3t@h/#x"])
def test_credentials_never_appear_in_a_url_error(url):
    with pytest.raises(RuntimeError) as error:
        kestravel.KestravelClient.connect(url)
    assert "s3cr3t" not in str(error.value) and "bob" not in str(error.value)
    assert "***:***@h" in str(error.value)


def test_credentials_travel_as_basic_authorization_only(scripted):
    client, requests = scripted([{"status": 500, "body": ""}], user_info="bob:s3cr3t@")
    with pytest.raises(RuntimeError) as error:
        client.status()
    assert "s3cr3t" not in str(error.value)
    [request] = requests()
    assert request["target"] == "/api/status?graph=default"
    assert request["headers"]["authorization"] == "Basic " + base64.b64encode(b"bob:s3cr3t").decode()
    assert "s3cr3t" not in request["target"]


def test_credentials_never_appear_in_a_transport_error():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    client = kestravel.KestravelClient.connect(f"http://bob:s3cr3t@127.0.0.1:{port}")
    with pytest.raises(RuntimeError) as error:
        client.query("RETURN 1")
    assert "s3cr3t" not in str(error.value) and "bob" not in str(error.value)
    assert f"127.0.0.1:{port}/api/query" in str(error.value)
