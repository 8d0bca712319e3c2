"""Side-by-side benchmark of kestravel against the embedded peers a Python
user would pick instead (Kuzu, FalkorDB's embedded package, NetworkX with
grand-cypher, igraph, hnswlib).

One synthetic social graph and one vector set are generated, then every
system runs in its own subprocess (bench/compare/run_one.py) so resident
memory figures stay apart. An answer that differs from kestravel's is
printed and its time is left out of the ratios. Output: a table on stdout,
bench/results/compare_<size>.csv, the same table in Markdown for the README
(compare_<size>.md) and a bar chart of the ratios (ours/peer) in
bench/results/compare_<size>.png.

usage: python bench/compare.py [--size small|large] [--systems a,b,...]
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "compare"))

import numpy as np  # noqa: E402

import data as D  # noqa: E402

SIZES = {"tiny": 2_000, "small": 100_000, "large": 1_000_000}  # tiny: a smoke test
SYSTEMS = ["kestravel", "kuzu", "falkordb", "igraph", "networkx", "grand-cypher", "hnswlib"]
OURS = "kestravel"
ROWS = ["load_nodes", "load_rels", "mem_per_node", "mem_per_rel", "lookup", "hop1", "hop2", "hop3",
        "aggregate", "shortest", "pagerank", "wcc", "knn_build", "knn_query"]
MEMORY_ROWS = {"mem_per_node", "mem_per_rel"}
RECALL_TOLERANCE = 0.01
CHILD_TIMEOUT_S = 1800


def prepare(size, workdir):
    started = time.perf_counter()
    graph = D.make_graph(SIZES[size])
    base, query = D.make_vectors(count=min(100_000, SIZES[size]))
    truth = D.brute_force_knn(base, query, 10)
    graph_path, vector_path = os.path.join(workdir, "graph.npz"), os.path.join(workdir, "vectors.npz")
    np.savez(graph_path, **graph)
    np.savez(vector_path, base=base, query=query, truth=truth)
    print(f"data: {int(graph['n'])} persons, {len(graph['src'])} KNOWS, {len(base)} vectors of "
          f"{base.shape[1]} dims ({time.perf_counter() - started:.1f} s)", flush=True)
    return graph_path, vector_path


def run_system(name, graph_path, vector_path, workdir, target_recall):
    out_path = os.path.join(workdir, f"{name}.json")
    cmd = [sys.executable, os.path.join(HERE, "compare", "run_one.py"), name, graph_path, vector_path, out_path]
    if target_recall is not None:
        cmd.append(str(target_recall))
    started = time.perf_counter()
    try:
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=CHILD_TIMEOUT_S)
        if proc.returncode != 0 or not os.path.exists(out_path):
            tail = (proc.stderr or proc.stdout).strip().splitlines()[-3:]
            return {"setup_error": f"exit {proc.returncode}: {' | '.join(tail)}"}
    except subprocess.TimeoutExpired:
        return {"setup_error": f"no result within {CHILD_TIMEOUT_S} s"}
    with open(out_path) as f:
        result = json.load(f)
    print(f"{name}: done in {time.perf_counter() - started:.0f} s", flush=True)
    return result


def same_answer(row, ours, theirs):
    if row == "knn_query":
        return abs(ours - theirs) <= RECALL_TOLERANCE
    return ours == theirs


def reference_answer(results, row):
    """The answer most systems agree on (kestravel's on a tie); for kNN,
    kestravel's recall, which the peers were tuned to reach."""
    answers = [(name, res[row]["answer"]) for name, res in results.items()
               if isinstance(res.get(row), dict) and "answer" in res[row]]
    if not answers:
        return None
    if row == "knn_query":
        return dict(answers).get(OURS)
    votes = Counter(json.dumps(a, sort_keys=True) for _, a in answers)
    ours = json.dumps(dict(answers).get(OURS), sort_keys=True)
    best = max(votes.values())
    winner = ours if votes.get(ours) == best else votes.most_common(1)[0][0]
    return json.loads(winner)


def check(results):
    """Marks every entry whose answer differs from the reference; prints why."""
    for row in ROWS:
        reference = reference_answer(results, row)
        if reference is None:
            continue
        for name, res in results.items():
            entry = res.get(row)
            if not isinstance(entry, dict) or "answer" not in entry:
                continue
            if not same_answer(row, reference, entry["answer"]):
                entry["mismatch"] = True
                print(f"MISMATCH {row}: {name} gave {str(entry['answer'])[:100]}, most systems "
                      f"{str(reference)[:100]} (time excluded)")


def value(entry):
    if not isinstance(entry, dict):
        return None
    return entry.get("seconds", entry.get("bytes"))


def cell(entry):
    if not isinstance(entry, dict) or entry.get("na"):
        return "n/a"
    if "error" in entry:
        return "error"
    shown = f"{value(entry):.4g}"
    return shown + "*" if entry.get("mismatch") else shown


def ratio(ours, theirs):
    if not isinstance(ours, dict) or ours.get("mismatch"):
        return None
    if value(ours) is None or value(theirs) is None or theirs.get("mismatch") or not value(theirs):
        return None
    return value(ours) / value(theirs)


def table(results):
    peers = [s for s in results if s != OURS]
    header = ["workload", f"{OURS}"] + [c for p in peers for c in (p, f"ours/{p}")]
    lines = []
    for row in ROWS:
        ours = results.get(OURS, {}).get(row)
        line = [row, cell(ours)]
        for p in peers:
            theirs = results[p].get(row)
            r = ratio(ours, theirs)
            line += [cell(theirs), "" if r is None else f"{r:.3g}"]
        lines.append(line)
    return header, lines


def print_table(header, lines):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *lines)]
    for line in [header] + lines:
        print("  ".join(str(x).rjust(w) for x, w in zip(line, widths)))
    print("times in seconds (best of up to 3; loads once), memory in bytes of resident memory per "
          "node / per relationship; * = answer differs from the one most systems give, ratio left out")


def write_csv(path, header, lines):
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows([header] + lines)


def write_markdown(path, header, lines, size):
    """The table as Markdown, for the README: each peer's figure with
    kestravel's figure divided by it beside it (below 1: kestravel better)."""
    peers = [h for h in header[2:] if not h.startswith("ours/")]
    out = [f"{SIZES[size]:,} persons; seconds (best of up to 3; loads once) and resident bytes per node / "
           f"relationship; (×) = kestravel / peer, below 1 = kestravel better; * = answer differs", "",
           "| workload | " + " | ".join([OURS] + peers) + " |",
           "|---" * (2 + len(peers)) + "|"]
    for line in lines:
        cells = [line[0], line[1]]
        for p in peers:
            col = header.index(p)
            r = line[header.index(f"ours/{p}")]
            cells.append(line[col] + (f" ({r}×)" if r else ""))
        out.append("| " + " | ".join(cells) + " |")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def draw(path, header, lines, size):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except Exception as e:
        print(f"chart skipped: {e}")
        return
    peers = [h[len("ours/"):] for h in header if h.startswith("ours/")]
    fig, ax = plt.subplots(figsize=(14, 6))
    width = 0.8 / max(1, len(peers))
    for k, peer in enumerate(peers):
        col = header.index(f"ours/{peer}")
        xs, ys = [], []
        for i, line in enumerate(lines):
            if line[col]:
                xs.append(i + k * width)
                ys.append(float(line[col]))
        ax.bar(xs, ys, width, label=peer)
    ax.axhline(1.0, color="black", linewidth=0.8)
    ax.set_yscale("log")
    shown = [float(line[c]) for line in lines for c in range(len(header))
             if header[c].startswith("ours/") and line[c]]
    if shown:
        ax.set_ylim(min(min(shown), 1.0) / 2, max(max(shown), 1.0) * 2)
    ax.set_xticks([i + 0.4 - width / 2 for i in range(len(lines))], [line[0] for line in lines], rotation=30)
    ax.set_ylabel("kestravel / peer (time or memory; below 1 = kestravel better)")
    ax.set_title(f"kestravel vs embedded peers, {size} graph ({SIZES[size]:,} persons)")
    ax.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--systems", default=",".join(SYSTEMS))
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    args = parser.parse_args()
    names = [s for s in args.systems.split(",") if s]
    if OURS not in names:
        names.insert(0, OURS)
    os.makedirs(args.out, exist_ok=True)
    results = {}
    with tempfile.TemporaryDirectory(prefix="bench-compare-") as workdir:
        graph_path, vector_path = prepare(args.size, workdir)
        target = None
        for name in names:
            results[name] = run_system(name, graph_path, vector_path, workdir, target)
            if "setup_error" in results[name]:
                print(f"{name}: skipped: {results[name]['setup_error']}")
            for row, entry in results[name].items():
                if isinstance(entry, dict) and "error" in entry:
                    print(f"{name} {row}: {entry['error']}")
            if name == OURS:
                target = results[name].get("knn_query", {}).get("answer")
    check(results)
    for name, res in results.items():
        knn = res.get("knn_query", {})
        if "answer" in knn:
            breadth = "its own, max(2k, 256)" if name == OURS else knn.get("breadth")
            print(f"kNN {name}: recall@10 {knn['answer']} with search breadth {breadth}")
    header, lines = table(results)
    print_table(header, lines)
    write_csv(os.path.join(args.out, f"compare_{args.size}.csv"), header, lines)
    write_markdown(os.path.join(args.out, f"compare_{args.size}.md"), header, lines, args.size)
    draw(os.path.join(args.out, f"compare_{args.size}.png"), header, lines, args.size)
    print(f"wrote {args.out}/compare_{args.size}.csv, .md and .png")


if __name__ == "__main__":
    main()
