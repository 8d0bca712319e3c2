"""Processor time from a SIGINT to the KeyboardInterrupt of four calls whose
stop used to wait: the text of long nested lists, one iteration of the
firefly solver over many values, the reading of a long string literal, and
the plan of many parts joined through an index; and the processor time of
REMOVE of many labels (and of a REMOVE that fails and is taken back).

Each call runs in a forked child, so that a call the signal does not stop
is ended by a limit on the child's processor time instead of running on.
In the child, a thread sends SIGINT once the process has used a given
amount of processor time (all threads), looking every half millisecond;
the child reports the processor time from then to the KeyboardInterrupt.
The moments are shares of the processor time the whole call takes,
measured first in a child of its own (or, for the literal, fixed moments
of its reading). Run it with the Python of each build to compare them:

  .venv/bin/python bench/query/late_stop_figures.py --label new
  /path/to/other/.venv/bin/python bench/query/late_stop_figures.py --label old
"""
import argparse
import os
import resource
import signal
import statistics
import threading
import time

import kestravel

# A child that has used this much more processor time is ended.
CHILD_CPU_LIMIT = 120


def cpu():
    return time.process_time()


def in_child(work, report):
    """Runs work() in a forked child; report(result) there gives a text the
    child writes back. The text, or what ended the child."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        text = "error"
        try:
            used = int(resource.getrusage(resource.RUSAGE_SELF).ru_utime
                       + resource.getrusage(resource.RUSAGE_SELF).ru_stime)
            limit = used + CHILD_CPU_LIMIT
            resource.setrlimit(resource.RLIMIT_CPU, (limit, limit + 10))
            text = report(work())
        except BaseException as e:  # noqa: BLE001 - the child reports anything
            text = f"error {type(e).__name__}: {str(e)[:80]}"
        os.write(write, text.encode())
        os._exit(0)
    os.close(write)
    chunks = []
    while True:
        chunk = os.read(read, 4096)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return f"ended by signal {os.WTERMSIG(status)}"
    return b"".join(chunks).decode()


def whole_call(prepare, call):
    """The processor time of call() after prepare(), in a child."""
    def work():
        state = prepare()
        start = cpu()
        call(state)
        return cpu() - start
    return in_child(work, lambda seconds: f"{seconds:.6f}")


def interrupted(prepare, call, after):
    """call() with a SIGINT once `after` more seconds of processor time were
    used: the processor time from the signal to KeyboardInterrupt, in a
    child ("not stopped" when the call returned after the signal, "ended
    before the signal" when it returned before)."""
    def work():
        # Python's own handler, which raises KeyboardInterrupt: a process
        # started in the background by a shell without job control inherits
        # SIGINT ignored, and a signal would then stop nothing.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        state = prepare()
        sent = []
        target = cpu() + after
        done = threading.Event()

        def watch():
            while not done.is_set():
                now = cpu()
                if now >= target:
                    sent.append(now)
                    os.kill(os.getpid(), signal.SIGINT)
                    return
                time.sleep(0.0005)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            call(state)
            outcome = "not stopped" if sent else "ended before the signal"
        except KeyboardInterrupt:
            outcome = cpu() - sent[0]
        finally:
            done.set()
            watcher.join()
        return outcome
    return in_child(work, lambda lag: lag if isinstance(lag, str) else f"{lag:.6f}")


def summary(texts):
    lags = [float(t) for t in texts if t.replace(".", "", 1).isdigit()]
    other = [t for t in texts if not t.replace(".", "", 1).isdigit()]
    shown = f"median {statistics.median(lags) * 1000:.1f} ms, max {max(lags) * 1000:.1f} ms" if lags else "-"
    return shown + (f" (other outcomes: {', '.join(other)})" if other else "")


# ------------------------------------------------------------------ calls

def nested_text():
    client = kestravel.KestravelClient.embedded()
    return client, list(range(2_000_000))


# Rows of the statement: 40 in the report that named it; fewer here, so that
# the whole statement stays within the read timeout (45 s of wall time) on
# a busy machine.
TEXT_ROWS = 10


def nested_text_call(state):
    client, values = state
    client.query(f"UNWIND range(1, {TEXT_ROWS}) AS i RETURN size(toString([$l, $l, $l, $l])) AS n",
                 params={"l": values})


# 10^6 variables; the population is an option (--firefly-population): the
# report that named the case had 100 members (10^8 values, several GB of
# populations and snapshots); the default keeps to a fifth of that.
FIREFLY_NODES = 1_000_000
FIREFLY_POPULATION = 20


def firefly():
    client = kestravel.KestravelClient.embedded()
    for lo in range(0, FIREFLY_NODES, 200_000):
        client.query("UNWIND range($lo, $hi - 1) AS i CREATE (:S {c: toFloat(i % 7)})",
                     params={"lo": lo, "hi": min(FIREFLY_NODES, lo + 200_000)})
    return client


def firefly_call(client):
    client.query("CALL algo.or.solve({label: 'S', property: 'x', algorithm: 'Firefly', cost_property: 'c', "
                 f"population_size: {FIREFLY_POPULATION}, max_iterations: 1}}) YIELD fitness RETURN fitness")


LITERAL_BYTES = 50_000_000


def literal():
    client = kestravel.KestravelClient.embedded()
    return client, "RETURN size('" + "x" * LITERAL_BYTES + "') AS n"


def literal_call(state):
    client, text = state
    client.query(text)


PARTS = 1000


def parts():
    client = kestravel.KestravelClient.embedded()
    client.query("CREATE INDEX FOR (n:N) ON (n.i)")
    client.query("UNWIND range(0, 99) AS i CREATE (:N {i: i})")
    patterns = ", ".join(f"(n{k}:N)" for k in range(PARTS))
    joins = " AND ".join(f"n{k}.i = n{k - 1}.i" for k in range(1, PARTS))
    return client, f"MATCH {patterns} WHERE n0.i = 0 AND {joins} RETURN count(*) AS c"


def parts_call(state):
    client, text = state
    client.query(text)


def labels_removed(count, failing):
    """The processor time of REMOVE of `count` labels of one node that
    holds them (failing after them: taken back), in a child."""
    def work():
        client = kestravel.KestravelClient.embedded()
        client.query("CREATE (:City {id: 1, zero: 0})")
        items = ", ".join(f"n:L{i}" for i in range(count))
        client.query("MATCH (n:City {id: 1}) SET " + items)
        text = "MATCH (n:City {id: 1}) REMOVE " + items + (" WITH n SET n.f = 1 / n.zero" if failing else "")
        start = cpu()
        try:
            client.query(text)
        except RuntimeError:
            pass
        return cpu() - start
    return in_child(work, lambda seconds: f"{seconds:.6f}")


def main():
    global FIREFLY_POPULATION
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--label", default="")
    parser.add_argument("--only", default="")
    parser.add_argument("--firefly-population", type=int, default=FIREFLY_POPULATION)
    parser.add_argument("--firefly-shares", default="0.3,0.6")
    args = parser.parse_args()
    FIREFLY_POPULATION = args.firefly_population
    firefly_shares = tuple(float(x) for x in args.firefly_shares.split(","))
    label = args.label
    calls = {
        f"toString of nested lists, {TEXT_ROWS} rows": (nested_text, nested_text_call, (0.05, 0.2)),
        f"Firefly, {FIREFLY_POPULATION} x {FIREFLY_NODES} values": (firefly, firefly_call, firefly_shares),
        f"plan of {PARTS} parts": (parts, parts_call, (0.05, 0.2)),
    }
    for name, (prepare, call, shares) in calls.items():
        if args.only and args.only not in name:
            continue
        total = whole_call(prepare, call)
        if not total.replace(".", "", 1).isdigit():
            print(f"{label} {name}: whole call {total}", flush=True)
            continue
        print(f"{label} {name}: whole call {float(total) * 1000:.0f} ms cpu", flush=True)
        for share in shares:
            texts = [interrupted(prepare, call, share * float(total)) for _ in range(args.rounds)]
            print(f"{label} {name} at {int(share * 100)}%: signal to KeyboardInterrupt {summary(texts)}", flush=True)
    if not args.only or "literal" in args.only:
        total = whole_call(literal, literal_call)
        print(f"{label} a fresh {LITERAL_BYTES // 1_000_000} MB literal: whole call {float(total) * 1000:.0f} ms cpu",
              flush=True)
        for moment in (0.1, 0.15, 0.2, 0.5, 1.0):
            texts = [interrupted(literal, literal_call, moment) for _ in range(args.rounds)]
            print(f"{label} literal at {moment:.2f} s: signal to KeyboardInterrupt {summary(texts)}", flush=True)
    if not args.only or "REMOVE" in args.only:
        for failing in (False, True):
            for count in (40_000, 80_000, 160_000, 320_000):
                seconds = labels_removed(count, failing)
                what = "failing REMOVE" if failing else "REMOVE"
                print(f"{label} {what} of {count} labels: {float(seconds):.2f} s cpu", flush=True)


if __name__ == "__main__":
    main()
