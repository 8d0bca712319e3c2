"""Processor time from a SIGINT to the KeyboardInterrupt of an algorithm
call whose graph view is built on the call (the store changed since the
last call, so the view cache has none).

A random graph of --nodes nodes and --rels relationships (weight "w") is
loaded once; then, for each call and each share of the call's whole
processor time, a thread sends SIGINT when that share is used, and the
processor time (all threads) from then to the KeyboardInterrupt is
measured. Run it with the Python of
each build to compare them:

  .venv/bin/python bench/algo/view_stop_figures.py --nodes 400000 --rels 3200000
"""
import argparse
import contextlib
import os
import random
import signal
import statistics
import threading
import time

import kestravel


def load(client, nodes, rels, seed=7):
    client.query("CREATE INDEX FOR (n:N) ON (n.i)")
    client.query("CREATE (:Tick {n: 0})")
    batch = 100_000
    for lo in range(0, nodes, batch):
        client.query("UNWIND range($lo, $hi - 1) AS i CREATE (:N {i: i})",
                     params={"lo": lo, "hi": min(nodes, lo + batch)})
    per_node = rels // nodes
    rng = random.Random(seed)
    batch_nodes = 20_000
    for lo in range(0, nodes, batch_nodes):
        hi = min(nodes, lo + batch_nodes)
        pairs = [[i, rng.randrange(nodes), rng.random()] for i in range(lo, hi) for _ in range(per_node)]
        client.query("UNWIND $pairs AS p MATCH (a:N {i: p[0]}) MATCH (b:N {i: p[1]}) "
                     "CREATE (a)-[:R {w: p[2]}]->(b)", params={"pairs": pairs})


def touch(client):
    """A change of the store: the next call builds its view anew."""
    client.query("MATCH (t:Tick) SET t.n = t.n + 1")


@contextlib.contextmanager
def sigint_after_cpu(seconds, sent):
    """Sends SIGINT to this process once it has used `seconds` more of
    processor time (all threads), from a thread that looks at the processor
    time every half millisecond (the call lets the interpreter run it);
    sent[0] becomes the processor time at which it was sent."""
    target = time.process_time() + seconds
    done = threading.Event()

    def watch():
        while not done.is_set():
            now = time.process_time()
            if now >= target:
                sent[0] = now
                os.kill(os.getpid(), signal.SIGINT)
                return
            time.sleep(0.0005)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        yield
    finally:
        done.set()
        watcher.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=400_000)
    parser.add_argument("--rels", type=int, default=3_200_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    client = kestravel.KestravelClient.embedded()
    t0 = time.time()
    load(client, args.nodes, args.rels)
    print(f"# {args.label} loaded {args.nodes} nodes / {args.rels} rels in {time.time() - t0:.1f} s")
    calls = {
        "algo.mst": lambda: client.query("CALL algo.mst('w') YIELD total_weight RETURN max(total_weight)"),
        "algo.wcc": lambda: client.query("CALL algo.wcc() YIELD componentId RETURN count(DISTINCT componentId)"),
        "client.wcc": lambda: client.wcc(),
    }
    for name, call in calls.items():
        whole = []
        for _ in range(3):
            touch(client)
            start = time.process_time()
            call()
            whole.append(time.process_time() - start)
        total = statistics.median(whole)
        # The view build alone: the same call on a cached view.
        start = time.process_time()
        call()
        cached = time.process_time() - start
        print(f"{args.label} {name}: whole call {total * 1000:.0f} ms cpu (cached view: {cached * 1000:.0f} ms)")
        for share in (0.05, 0.10, 0.20):
            lags = []
            for _ in range(args.rounds):
                touch(client)
                sent = [None]
                try:
                    with sigint_after_cpu(share * total, sent):
                        call()
                    lags.append(None)
                except KeyboardInterrupt:
                    lags.append(time.process_time() - sent[0])
                with contextlib.suppress(KeyboardInterrupt):
                    for _ in range(10):
                        time.sleep(0.002)
            got = [x for x in lags if x is not None]
            shown = f"median {statistics.median(got) * 1000:.1f} ms, max {max(got) * 1000:.1f} ms" if got else "-"
            print(f"{args.label} {name} at {int(share * 100)}%: signal to KeyboardInterrupt {shown} "
                  f"(not stopped: {len(lags) - len(got)}/{len(lags)})", flush=True)


if __name__ == "__main__":
    main()
