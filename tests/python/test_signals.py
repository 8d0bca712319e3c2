"""Signals during calls, sent at swept moments from outside the process (a
kill after a delay, so that it lands even while the interpreter lock is
held): a KeyboardInterrupt out of a call means nothing of the call stayed (a
note on it says when the call had completed first); the program's other
signal handlers run during a call whatever SIGINT's disposition, and one
that raises stops the call; the wait for the store's lock ends on Ctrl-C;
and a child forked while another thread is inside a call refuses the
inherited client at once instead of waiting for ever."""
import contextlib
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import pytest

import kestravel

# Wall time after which a child or a call that must end is taken as hung: a
# guard against a hang: a call of a few seconds' work may get a small share
# of the processor for a long time on a busy machine (at a lower priority
# than the rest of its work, a few percent of it).
MUST_END_WITHIN = 3600.0


def signal_after(delay, signum=signal.SIGINT):
    """Sends `signum` to this process `delay` seconds from now, from another
    process; returns that process."""
    return subprocess.Popen(["sh", "-c", f"sleep {delay:.3f}; kill -{signum.name[3:]} {os.getpid()}"])


def settle(sender):
    """Waits until the sender has sent its signal and the interpreter has
    handled it; True when its handler raised KeyboardInterrupt here, that
    is after the call had returned."""
    raised = False
    while True:
        try:
            sender.wait()
            for _ in range(20):
                time.sleep(0.005)
            return raised
        except KeyboardInterrupt:
            raised = True


def outcome_of(call, delay):
    """Sends SIGINT `delay` seconds from now and runs call(): "returned",
    "interrupted" (KeyboardInterrupt before or during the call, nothing
    stayed), "completed" (KeyboardInterrupt with the note of a call that
    had completed) or "after" (KeyboardInterrupt once the call had
    returned)."""
    sender = None
    try:
        sender = signal_after(delay)
        call()
        outcome = "returned"
    except KeyboardInterrupt as interrupt:
        outcome = "completed" if getattr(interrupt, "__notes__", None) else "interrupted"
    if sender is not None and settle(sender):
        assert outcome == "returned"
        outcome = "after"
    return outcome


def count(client, label):
    [[n]] = client.query(f"MATCH (x:{label}) RETURN count(x) AS n").records
    return n


# ----------------------------------------------------- a KeyboardInterrupt keeps nothing

ROWS = 300_000
LOAD = "UNWIND $rows AS r CREATE (:L {i: r.i, s: r.s})"


@pytest.mark.parametrize("delay", [0.0, 0.005, 0.01, 0.02, 0.04, 0.08, 0.15, 0.3, 0.6])
def test_ctrl_c_during_a_load_keeps_all_of_it_or_nothing(client, delay):
    # The first moments fall in the conversion of the parameter, the next
    # in the statement, the last after it.
    rows = [{"i": i, "s": "x"} for i in range(ROWS)]
    outcome = outcome_of(lambda: client.query(LOAD, params={"rows": rows}), delay)
    assert count(client, "L") == (0 if outcome == "interrupted" else ROWS), outcome
    assert client.query("RETURN 1 AS n").records == [[1]]


@pytest.fixture(scope="module")
def indexable():
    """600,000 :I nodes with a text property: an index of them takes a
    while to fill."""
    client = kestravel.KestravelClient.embedded()
    client.query("UNWIND range(1, 600000) AS i CREATE (:I {t: 'text ' + toString(i)})")
    return client


@pytest.mark.parametrize("delay", [0.0, 0.02, 0.05, 0.1, 0.2, 0.4])
def test_ctrl_c_during_create_index_leaves_no_index(indexable, delay):
    outcome = outcome_of(lambda: indexable.query("CREATE INDEX FOR (n:I) ON (n.t)"), delay)
    indexes = indexable.query("SHOW INDEXES").records
    if outcome == "interrupted":
        assert indexes == []
    else:
        assert indexes == [["I", "t", "BTREE"]]
        # The index is whole, and goes for the next moment.
        assert indexable.query("MATCH (n:I {t: 'text 599999'}) RETURN count(n) AS n").records == [[1]]
        indexable.query("DROP INDEX ON :I(t)")


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2, 0.5, 1.0])
def test_ctrl_c_during_create_vector_index_leaves_no_index(client, delay):
    client.query("UNWIND range(1, 5000) AS i CREATE (:V {e: [x IN range(1, 32) | toFloat((i * x) % 97)]})")
    outcome = outcome_of(lambda: client.query(
        "CREATE VECTOR INDEX e FOR (n:V) ON (n.e) OPTIONS {dimensions: 32, similarity: 'l2'}"), delay)
    indexes = client.query("SHOW VECTOR INDEXES").records
    if outcome == "interrupted":
        assert indexes == []
    else:
        assert [row[1:6] for row in indexes] == [["V", "e", 32, "L2", 5000]]


def test_ctrl_c_in_a_script_names_the_statements_that_stayed(client):
    # The first statement completes; the second, a long one, is stopped.
    sender = signal_after(0.3)
    with pytest.raises(KeyboardInterrupt) as interrupt:
        client.execute_script("CREATE (:First); UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b "
                              "UNWIND range(1, 3000) AS c CREATE (:Second)")
    settle(sender)
    assert interrupt.value.__notes__ == [
        "The script's first 1 statement(s) had completed before the interrupted one: their changes stay."]
    assert (count(client, "First"), count(client, "Second")) == (1, 0)


# ---------------------------------------------------------- the wait for the lock

def in_thread(call):
    """Starts call() on another thread; returns (thread, event set when the
    call has returned, list receiving what it returned)."""
    done = threading.Event()
    out = []

    def run():
        out.append(call())
        done.set()

    thread = threading.Thread(target=run)
    thread.start()
    return thread, done, out


# About two seconds or more of writing, and of reading.
LONG_WRITE = "UNWIND range(1, 4000000) AS i CREATE (:W)"
LONG_READ = "UNWIND range(1, 3000) AS a UNWIND range(1, 3000) AS b RETURN count(*) AS n"


@pytest.mark.parametrize("delay", [0.05, 0.3])
@pytest.mark.parametrize("waiter", ["read", "status", "write"])
def test_ctrl_c_ends_the_wait_for_a_write(client, delay, waiter):
    holder, done, _ = in_thread(lambda: client.query(LONG_WRITE))
    time.sleep(0.1)  # the write holds the lock
    call = {"read": lambda: client.query("RETURN 1 AS n"), "status": lambda: client.status(),
            "write": lambda: client.query("CREATE (:Waiter)")}[waiter]
    sender = signal_after(delay)
    with pytest.raises(KeyboardInterrupt):
        call()
    # Seen while the write still held the lock: given a moment, the writing
    # thread has still not returned.
    time.sleep(0.05)
    assert not done.is_set()
    settle(sender)
    holder.join()
    assert (count(client, "W"), count(client, "Waiter")) == (4000000, 0)


# A read long enough on a fast, idle machine to outlast the checks made
# while it holds the store.
LONGER_READ = "UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN count(*) AS n"


def test_ctrl_c_ends_a_writers_wait_for_a_read_and_lets_later_readers_in(client):
    client.query("CREATE (:Seen)")
    holder, done, out = in_thread(lambda: client.query(LONGER_READ).records)
    time.sleep(0.1)
    sender = signal_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        client.query("CREATE (:Waiter)")
    time.sleep(0.05)
    assert not done.is_set()
    settle(sender)
    # The writer's place is gone: a new read enters beside the long one.
    assert count(client, "Seen") == 1
    assert not done.is_set()
    holder.join()
    assert out == [[[100000000]]]
    assert count(client, "Waiter") == 0


# ------------------------------------------------------------------------ fork

def wait_for_child(pid):
    deadline = time.monotonic() + MUST_END_WITHIN
    while True:
        got, status = os.waitpid(pid, os.WNOHANG)
        if got != 0:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.05)


def child_checks(inherited):
    """In the child: the inherited client refuses at once, naming the cure,
    with the engine's kind as every failed call; a new client works. Ends
    the process with 0, or with the failed check."""
    try:
        for number, (call, kind) in enumerate([(lambda: inherited.query("RETURN 1 AS n"), "Query error"),
                                               (lambda: inherited.query("CREATE (:Child)"), "Query error"),
                                               (lambda: inherited.status(), "Query error"),
                                               (lambda: inherited.wcc(), "Algorithm error")], start=1):
            try:
                call()
                os._exit(number)
            except RuntimeError as refused:
                text = str(refused)
                if not text.startswith(kind + ": Runtime error: ") or "make a new client" not in text:
                    os._exit(10 + number)
        fresh = kestravel.KestravelClient.embedded()
        fresh.query("CREATE (:Fresh)")
        os._exit(0 if count(fresh, "Fresh") == 1 else 20)
    except BaseException:
        os._exit(30)


def fork_quietly():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return os.fork()


@pytest.mark.parametrize("busy", [LONG_WRITE, LONG_READ], ids=["write", "read"])
@pytest.mark.parametrize("delay", [0.0, 0.05, 0.3])
def test_a_child_forked_beside_a_busy_thread_refuses_the_inherited_client(client, busy, delay):
    holder, done, _ = in_thread(lambda: client.query(busy))
    time.sleep(delay)
    pid = fork_quietly()
    if pid == 0:
        child_checks(client)
    busy_at_fork = not done.is_set()
    holder.join()
    code = wait_for_child(pid)
    if busy_at_fork:
        assert code == 0
    else:  # the call had ended: the inherited client works
        assert code in (0, 1)


def test_a_child_forked_while_the_main_thread_is_inside_a_call(client):
    # The fork comes from another thread; the child's main thread is the
    # forking one.
    pids = []

    def fork_soon():
        time.sleep(0.2)
        pid = fork_quietly()
        if pid == 0:
            child_checks(client)
        pids.append(pid)

    forker = threading.Thread(target=fork_soon)
    forker.start()
    client.query(LONG_WRITE)
    forker.join()
    assert wait_for_child(pids[0]) == 0


def test_a_child_forked_while_no_call_runs_keeps_the_client(client):
    client.query("CREATE (:Before)")
    pid = fork_quietly()
    if pid == 0:
        try:
            client.query("CREATE (:Before)")
            os._exit(0 if count(client, "Before") == 2 else 1)
        except BaseException:
            os._exit(2)
    assert wait_for_child(pid) == 0
    assert count(client, "Before") == 1


# ------------------------------------------- other handlers run during calls

# A read of about a second or more on one row.
READ_WORK = "RETURN size([x IN range(1, 300) WHERE size([y IN range(1, 60000) WHERE y = x]) > 0]) AS n"


@contextlib.contextmanager
def handler(signum, function):
    previous = signal.signal(signum, function)
    try:
        yield
    finally:
        signal.signal(signum, previous)


SIGINT_DISPOSITIONS = {
    "default": signal.default_int_handler,
    "ignored": signal.SIG_IGN,
    "program's own": lambda signum, frame: None,
}


class Stop(Exception):
    pass


def during_a_call(client):
    """In a handler: "during" when it runs while a client call is in
    progress (a client call is refused then), else "after"."""
    try:
        client.status()
        return "after"
    except RuntimeError:
        return "during"


@pytest.mark.parametrize("sigint", SIGINT_DISPOSITIONS)
@pytest.mark.parametrize("delay", [0.1, 0.4])
def test_a_sigterm_handler_runs_during_the_call(client, sigint, delay):
    ran = []
    with handler(signal.SIGINT, SIGINT_DISPOSITIONS[sigint]), \
            handler(signal.SIGTERM, lambda signum, frame: ran.append(during_a_call(client))):
        sender = signal_after(delay, signal.SIGTERM)
        result = client.query(READ_WORK).records
        settle(sender)
    assert result == [[300]]
    assert ran == ["during"]


@pytest.mark.parametrize("sigint", SIGINT_DISPOSITIONS)
@pytest.mark.parametrize("delay", [0.05, 0.3])
def test_an_alarm_handler_that_raises_stops_a_write_which_keeps_nothing(client, sigint, delay):
    def alarm(signum, frame):
        raise Stop()

    with handler(signal.SIGINT, SIGINT_DISPOSITIONS[sigint]), handler(signal.SIGALRM, alarm):
        signal.setitimer(signal.ITIMER_REAL, delay)
        try:
            with pytest.raises(Stop):
                client.query(LONG_WRITE)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
    assert count(client, "W") == 0


def test_with_a_wakeup_fd_of_the_programs_own_handlers_run_during_calls_and_the_fd_gets_its_bytes(client):
    # An event loop's wakeup fd stays the program's: the handlers then run
    # on a timer during the call, and the fd hears of every signal.
    ran = []
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    os.set_blocking(write_end, False)
    previous = signal.set_wakeup_fd(write_end)
    try:
        with handler(signal.SIGTERM, lambda signum, frame: ran.append(during_a_call(client))):
            sender = signal_after(0.2, signal.SIGTERM)
            result = client.query(READ_WORK).records
            settle(sender)
        assert signal.set_wakeup_fd(previous) == write_end
        assert result == [[300]]
        assert ran == ["during"]
        assert os.read(read_end, 64) == bytes([signal.SIGTERM])
    finally:
        os.close(read_end)
        os.close(write_end)


def test_a_handler_that_calls_the_client_during_a_call_is_refused(client):
    refused = []

    def calls_back(signum, frame):
        try:
            client.query("RETURN 1")
        except RuntimeError as error:
            refused.append(str(error))

    with handler(signal.SIGTERM, calls_back):
        sender = signal_after(0.2, signal.SIGTERM)
        assert client.query(READ_WORK).records == [[300]]
        settle(sender)
    assert refused == ["A client call cannot be made from a signal handler that runs during another client call"]


def test_calls_run_on_the_calling_thread_whatever_the_sigint_disposition():
    # No call hands its work to a thread of its own: the process keeps one
    # thread through calls made under each disposition.
    script = textwrap.dedent("""
        import os, signal, kestravel
        def threads():
            return len(os.listdir("/proc/self/task"))
        c = kestravel.KestravelClient.embedded()
        c.query("CREATE (:P {id: 1})")
        counts = []
        for disposition in (signal.default_int_handler, signal.SIG_IGN, lambda s, f: None):
            signal.signal(signal.SIGINT, disposition)
            for _ in range(3):
                c.query("MATCH (p:P {id: 1}) RETURN p.id")
                c.query("CREATE (:Q)")
            counts.append(threads())
        print(counts)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=MUST_END_WITHIN)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "[1, 1, 1]"
