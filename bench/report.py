#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the JSON of cachelib-bench into docs/benchmarks.md (ratios ours / peer of the median
times, lower is better, plus bytes per pair) and docs/benchmarks.svg (a gnuplot chart of the
ratios at 10^5 elements, when gnuplot is installed)."""
import json
import os
import re
import shutil
import subprocess
import sys

# Each cache and the containers a user would pick instead of it.
PAIRS = [
    ("Int64Hash", ["StdUnorderedInt64", "AbslFlatInt64"]),
    ("Int64Map", ["StdMapInt64"]),
    ("Int64Vect", ["PlainVectorInt64"]),
    ("StringHash", ["StdUnorderedString", "AbslFlatString"]),
    ("StringTree", ["StdMapCString", "StdMapString"]),
    ("StringMap", ["StdMapCString", "StdMapString"]),
    ("StringVect", ["PlainVectorString"]),
]
# Lookups come in a shuffled order; FindHitInOrder looks the stored keys up in insertion order.
OPERATIONS = ["Insert", "FindHit", "FindMiss", "FindHitInOrder", "Delete", "Iterate"]
NAME = re.compile(r"^(\w+)<(\w+)>/(\d+)_median$")


def load(path):
    with open(path) as f:
        data = json.load(f)
    times, memory, prefix = {}, {}, {}
    for b in data["benchmarks"]:
        name = b["name"]
        m = NAME.match(name)
        if m:
            times[(m.group(1), m.group(2), int(m.group(3)))] = b["real_time"]
        elif name.startswith("Memory<") and name.endswith("_median") and "bytes_per_pair" in b:
            memory[name[len("Memory<"):name.index(">")]] = b["bytes_per_pair"]
        elif name.startswith("PrefixScan_") and name.endswith("_median"):
            prefix[name[len("PrefixScan_"):-len("_median")]] = b["real_time"]
    return times, memory, prefix


def fmt(x):
    return "-" if x is None else f"{x:.2f}"


def main(json_path, out_dir):
    times, memory, prefix = load(json_path)
    sizes = sorted({k[2] for k in times})
    lines = ["# Benchmarks", "",
             "Ratios of median times in one run of `make bench` (ours / peer; below 1.00 means the",
             "cache is faster). Each figure is the median of interleaved repetitions; `ns` is the",
             "cache's own time per element. Random keys; FindHit and FindMiss look keys up in a",
             "shuffled order, FindHitInOrder in insertion order (which walks node-based containers",
             "in allocation order and so flatters them).", "",
             "All rows share one process and its heap. After the large rows have freed their",
             "millions of blocks, a row that makes many large allocations at a small size can meet",
             "a fragmented heap: the hash caches' Insert at 10^3, whose slot array grows lazily in",
             "several blocks, is the one seen to swing by orders of magnitude. Run such a row alone",
             "(`BENCH_ARGS=--benchmark_filter=...`) to see it without that.", ""]
    chart = []
    for ours, peers in PAIRS:
        lines += [f"## {ours}", "",
                  "| operation | n | ns/elem | " + " | ".join(f"vs {p}" for p in peers) + " |",
                  "|---|---|---|" + "---|" * len(peers)]
        for op in OPERATIONS:
            for n in sizes:
                mine = times.get((op, ours, n))
                if mine is None:
                    continue
                ratios = [mine / times[(op, p, n)] if (op, p, n) in times else None for p in peers]
                lines.append(f"| {op} | {n} | {mine * 1000 / n:.1f} | " +
                             " | ".join(fmt(r) for r in ratios) + " |")
                if n == 100000 or (n == 10000 and "Vect" in ours):
                    chart.append((f"{ours}/{peers[0]}", op, ratios[0]))
        mem = [f"{ours} {memory[ours]:.1f}"] + [f"{p} {memory[p]:.1f}" for p in peers if p in memory]
        if ours in memory:
            pairs = "10^4" if "Vect" in ours else "10^5"
            lines += ["", f"Bytes allocated per pair at {pairs} pairs: " + ", ".join(mem) + "."]
        lines.append("")
    if "CCacheStringRBTree" in prefix and "StdMap" in prefix:
        ratio = prefix["CCacheStringRBTree"] / prefix["StdMap"]
        lines += ["## Prefix scan", "",
                  "100 matches among 10^5 keys: CCacheStringRBTree "
                  f"{prefix['CCacheStringRBTree'] * 1000:.0f} ns, std::map lower_bound + scan "
                  f"{prefix['StdMap'] * 1000:.0f} ns, ratio {ratio:.2f}.", ""]
        chart.append(("Tree/StdMap", "PrefixScan", ratio))
    lines += ["![ratios](benchmarks.svg)", ""]
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "benchmarks.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))
    plot(chart, out_dir)


def plot(chart, out_dir):
    if shutil.which("gnuplot") is None:
        print("gnuplot not installed: no chart", file=sys.stderr)
        return
    data = os.path.join(out_dir, "benchmarks.dat")
    with open(data, "w") as f:
        for i, (pair, op, ratio) in enumerate(chart):
            if ratio is not None:
                f.write(f"{i} \"{pair} {op}\" {ratio:.3f}\n")
    script = f"""
set terminal svg size 1100,{200 + 18 * len(chart)} font "sans,10" noenhanced
set output "{os.path.join(out_dir, 'benchmarks.svg')}"
set title "Median time ratio, ours / peer, at 100000 elements (10000 for vectors); lower is better"
set logscale x
set xrange [0.1:20]
set xlabel "ours / peer (log scale)"
set style fill solid 0.8
set boxwidth 0.7
set yrange [-1:{len(chart)}]
set ytics nomirror
set grid xtics
unset key
set arrow from 1, graph 0 to 1, graph 1 nohead lc rgb "red"
plot "{data}" using 3:1:(0.1):3:($1-0.35):($1+0.35):yticlabels(2) with boxxyerror lc rgb "#4477aa"
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=False)
    os.remove(data)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "docs")
