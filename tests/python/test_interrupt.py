"""Ctrl-C during a call: a SIGINT sent to the main thread while a call runs
stops the call and raises KeyboardInterrupt, for long reads, long writes, a
single-row expression, an algorithm and a remote request; the client works
on afterwards, and an interrupted write has changed nothing."""
import contextlib
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import kestravel

# The interrupt comes this long after the call starts.
INTERRUPT_AFTER = 0.5
# A generous bound on the time from the interrupt to KeyboardInterrupt: a
# behaviour check (the calls below would otherwise run for hours), not a
# speed target. It counts the process's processor time, which other work on
# the machine does not lengthen.
ANSWER_WITHIN = 5.0
# A call that waits (a remote transfer) spends no processor time: on its
# own, the transport gives up on a silent server once it has sent nothing
# for 30 s (its low-speed limit). A call the interrupt stopped ends well
# before that, however busy the machine; one it did not stop, after it.
REMOTE_ANSWER_WITHIN = 20.0
# Wall time after which a child is taken as hung: a guard against a hang. A
# child of a few seconds' work may get a small share of the processor for
# long on a busy machine (at a lower priority than the rest of its work, a
# few percent of it).
CHILD_HUNG_AFTER = 3600.0

LONG_READ = "MATCH (a:P), (b:P), (c:P) RETURN count(*) AS n"
LONG_WRITE = "MATCH (a:P), (b:P) FOREACH (z IN range(1, 3000) | CREATE (:Made))"
ONE_ROW = "RETURN size([x IN range(1, 60000) WHERE size([y IN range(1, 60000) WHERE y = x]) > 0]) AS n"


@contextlib.contextmanager
def sigint_after(delay, clock=time.process_time):
    """Sends SIGINT to the main thread `delay` seconds after entering; yields
    a list that receives the moment it was sent, read on `clock`."""
    sent = []
    main = threading.main_thread().ident

    def fire():
        sent.append(clock())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(delay, fire)
    timer.start()
    try:
        yield sent
    finally:
        timer.cancel()
        timer.join()


def interrupted(call, clock=time.process_time):
    """Runs call() with a SIGINT after INTERRUPT_AFTER; returns the seconds
    on `clock` (by default the process's processor time) from the signal to
    KeyboardInterrupt."""
    with sigint_after(INTERRUPT_AFTER, clock) as sent:
        with pytest.raises(KeyboardInterrupt):
            call()
        answered = clock()
    assert sent, "the call ended before the interrupt"
    return answered - sent[0]


@pytest.fixture
def graph(client):
    """3,000 :P nodes, and a little chain for the algorithms."""
    client.query("UNWIND range(1, 3000) AS i CREATE (:P {i: i})")
    client.query("CREATE (:Q)-[:R]->(:Q)-[:R]->(:Q)")
    return client


CALLS = {
    "long read": lambda c: c.query(LONG_READ),
    "long read, read-only": lambda c: c.query_readonly(LONG_READ),
    "long read with params": lambda c: c.query("MATCH (a:P), (b:P), (c:P) WHERE a.i > $m RETURN count(*)",
                                               params={"m": -1}),
    "long write": lambda c: c.query(LONG_WRITE),
    "one-row expression": lambda c: c.query(ONE_ROW),
    "profile": lambda c: c.profile(LONG_READ),
    "script": lambda c: c.execute_script("RETURN 1; " + LONG_WRITE),
}


@pytest.mark.parametrize("name", CALLS)
def test_sigint_stops_the_call_with_keyboard_interrupt(graph, name):
    delay = interrupted(lambda: CALLS[name](graph))
    assert delay < ANSWER_WITHIN
    # The client is still usable, the lock was let go, and an interrupted
    # write left nothing behind.
    assert graph.query("MATCH (p:P) RETURN count(p) AS n").records == [[3000]]
    assert graph.query("MATCH (m:Made) RETURN count(m) AS n").records == [[0]]
    graph.query("CREATE (:After)")
    assert graph.query("MATCH (a:After) RETURN count(a) AS n").records == [[1]]


def test_sigint_stops_page_rank(client):
    # 10,000 passes that never converge (tolerance 0) over 300,000 nodes and
    # 100,000 relationships: seconds of work at the largest bound allowed.
    client.query("UNWIND range(1, 100000) AS i CREATE (:G)-[:E]->(:G), (:G)")
    delay = interrupted(lambda: client.page_rank(label="G", edge_type="E", iterations=10000, tolerance=0))
    assert delay < ANSWER_WITHIN
    assert client.page_rank(label="G", edge_type="E", iterations=1)


def test_an_interrupted_call_leaves_other_threads_calls_alone(graph):
    results = []
    other = threading.Thread(target=lambda: results.append(
        graph.query("UNWIND range(1, 200000) AS i RETURN count(*) AS n").records))
    with sigint_after(INTERRUPT_AFTER):
        other.start()
        with pytest.raises(KeyboardInterrupt):
            graph.query(ONE_ROW)
    other.join()
    assert results == [[[200000]]]


@pytest.fixture
def silent_server():
    """A server that accepts connections and never answers; yields its URL."""
    listener = socket.create_server(("127.0.0.1", 0))
    accepted = []
    stop = threading.Event()

    def serve():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except OSError:
                pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{listener.getsockname()[1]}/"
    finally:
        stop.set()
        thread.join()
        for connection in accepted:
            connection.close()
        listener.close()


@pytest.mark.parametrize("call", [lambda c: c.ping(), lambda c: c.query("RETURN 1")])
def test_sigint_closes_a_remote_transfer(silent_server, call):
    remote = kestravel.KestravelClient.connect(silent_server)
    delay = interrupted(lambda: call(remote), clock=time.monotonic)
    assert delay < REMOTE_ANSWER_WITHIN


# About two seconds of work on one row, for the calls that must end normally:
# a write, which has no deadline, so that however long the work takes on a
# busy machine, it ends with its answer.
SECONDS_OF_WORK = ("CREATE (w:Work) DELETE w WITH 1 AS one "
                   "RETURN size([x IN range(1, 400) WHERE size([y IN range(1, 60000) WHERE y = x]) > 0]) AS n")


@contextlib.contextmanager
def sigint_handler(handler):
    previous = signal.signal(signal.SIGINT, handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


class Stop(Exception):
    pass


def test_a_handler_of_the_programs_own_runs_during_the_call(client):
    # The first SIGINT's handler returns: the call goes on; the second one's
    # raises: the call stops with the handler's exception.
    seen = []

    def handler(signum, frame):
        seen.append(signum)
        if len(seen) == 2:
            raise Stop()

    with sigint_handler(handler), sigint_after(INTERRUPT_AFTER) as first, sigint_after(2 * INTERRUPT_AFTER) as second:
        with pytest.raises(Stop):
            client.query(ONE_ROW)
    assert first and second
    assert seen == [signal.SIGINT, signal.SIGINT]
    assert client.query("RETURN 1 AS n").records == [[1]]


@pytest.mark.parametrize("handler", ["returns", "ignored"])
def test_a_sigint_the_program_does_not_raise_on_leaves_the_call_alone(client, handler):
    seen = []
    chosen = {"returns": lambda signum, frame: seen.append(signum), "ignored": signal.SIG_IGN}[handler]
    with sigint_handler(chosen), sigint_after(INTERRUPT_AFTER / 2) as sent:
        assert client.query(SECONDS_OF_WORK).records == [[400]]
    assert sent, "the call ended before the interrupt"
    assert seen == ([signal.SIGINT] if handler == "returns" else [])


def test_python_keeps_its_sigint_handler_between_calls(client):
    # After calls stopped by Ctrl-C and calls that ended, a SIGINT outside
    # any call raises KeyboardInterrupt in Python as usual.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        with sigint_after(INTERRUPT_AFTER):
            client.query(ONE_ROW)
    client.query("RETURN 1")
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)
        for _ in range(1000):
            time.sleep(0.001)


def test_a_test_run_that_inherits_sigint_ignored_still_stops_calls_on_ctrl_c():
    # A shell without job control starts a background job with SIGINT
    # ignored, and Python then installs no SIGINT handler: the tests give
    # themselves Python's own, or the calls they interrupt would run on.
    test = f"{__file__}::test_python_keeps_its_sigint_handler_between_calls"
    run = subprocess.run(["sh", "-c", 'trap "" INT; exec "$0" -m pytest -q -p no:cacheprovider "$1"',
                          sys.executable, test], capture_output=True, text=True, timeout=CHILD_HUNG_AFTER)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-2000:]
    assert "1 passed" in run.stdout


def test_threads_call_beside_an_interrupted_main_thread(graph):
    # Calls on other threads are never interrupted by Ctrl-C and answer right
    # while the main thread's calls are stopped one after another.
    answers = []
    stop = threading.Event()

    def reader():
        while not stop.is_set():
            answers.append(graph.query("MATCH (p:P) WHERE p.i <= 10 RETURN count(p) AS n").records)

    threads = [threading.Thread(target=reader) for _ in range(3)]
    for t in threads:
        t.start()
    try:
        for _ in range(3):
            interrupted(lambda: graph.query(ONE_ROW))
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert answers and all(a == [[10]] for a in answers)


@pytest.mark.parametrize("from_thread", [False, True], ids=["main thread", "other thread"])
def test_ctrl_c_stops_a_call_in_a_forked_child(client, from_thread):
    # The child's main thread is the one that forked: Ctrl-C there stops its
    # call with KeyboardInterrupt, and its client works on. The child tells
    # its outcome by its exit status.
    import os
    import warnings

    def in_child():
        try:
            try:
                with sigint_after(INTERRUPT_AFTER) as sent:
                    client.query(ONE_ROW)
                os._exit(3)
            except KeyboardInterrupt:
                if time.process_time() - sent[0] >= ANSWER_WITHIN:
                    os._exit(6)
            os._exit(0 if client.query("RETURN 1 AS n").records == [[1]] else 4)
        except BaseException:
            os._exit(5)

    pids = []

    def fork():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            pid = os.fork()
        if pid == 0:
            in_child()
        pids.append(pid)

    if from_thread:
        forker = threading.Thread(target=fork)
        forker.start()
        forker.join()
    else:
        fork()
    # It checks the time to its KeyboardInterrupt itself.
    assert child_exit_code(pids[0]) == 0


def child_exit_code(pid):
    """The exit code of the forked child `pid` (negative: the signal that
    ended it). A child whose call was not stopped would run for hours: it is
    killed when taken as hung."""
    import os

    deadline = time.monotonic() + CHILD_HUNG_AFTER
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail("the child's call was not stopped")
        time.sleep(0.05)


# Long work inside the rows' expression, and few rows: 50 reversals of a
# list of a million values on each of 400 rows. The work is counted where it
# is done (each reversal counts its elements), so the checks come inside
# each row; without that count the rows alone (fewer than the steps between
# two checks) would reach no check before the statement's end, some twenty
# minutes of processor time on.
COSTLY_ROWS = ("WITH range(0, 999999) AS l UNWIND range(1, 400) AS r RETURN sum("
               + " + ".join(["size(reverse(l))"] * 50) + ") AS n")
# Processor time the child may spend in all: far above a stopped call's
# (the interrupt comes after INTERRUPT_AFTER), far below the whole
# statement's. A call not stopped ends the child by SIGXCPU; the machine's
# other work does not bring that nearer.
COSTLY_ROWS_CPU_LIMIT = 120


def test_sigint_stops_a_statement_inside_its_rows_expressions(client):
    # In a forked child, so that a call that is not stopped can be ended by
    # the guard; the child tells its outcome by its exit status.
    import os
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        try:
            import resource

            used = int(resource.getrusage(resource.RUSAGE_SELF).ru_utime
                       + resource.getrusage(resource.RUSAGE_SELF).ru_stime)
            limit = used + COSTLY_ROWS_CPU_LIMIT
            resource.setrlimit(resource.RLIMIT_CPU, (limit, limit + 10))
            try:
                with sigint_after(INTERRUPT_AFTER) as sent:
                    client.query(COSTLY_ROWS)
                os._exit(3)
            except KeyboardInterrupt as stopped:
                # Stopped, not run to its end first, and soon after the
                # signal (in processor time).
                if kestravel_completed_note(stopped):
                    os._exit(6)
                if not sent or time.process_time() - sent[0] > ANSWER_WITHIN:
                    os._exit(7)
            os._exit(0 if client.query("RETURN 1 AS n").records == [[1]] else 4)
        except BaseException:
            os._exit(5)
    code = child_exit_code(pid)
    assert code != -signal.SIGXCPU, "the call was not stopped inside its rows"
    assert code == 0


def kestravel_completed_note(error):
    """True when the exception says the call completed before it."""
    return any("completed" in note for note in getattr(error, "__notes__", []))
