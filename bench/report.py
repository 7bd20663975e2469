#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the JSON of cachelib-bench into docs/benchmarks.md (ratios ours / peer of the median
times, lower is better, plus bytes per pair) and docs/benchmarks.svg (a gnuplot chart of the
ratios at 10^5 elements, when gnuplot is installed). Given the JSON of cachelib-plain-loops as
well, it puts the plain loops' ratio beside each row's and lists the rows where the two differ by
more than 10 percent (the exit status is 0 all the same: a shared machine's noise is reported,
not failed).

Usage: report.py BENCH.json [OUT_DIR [PLAIN_LOOPS.json]]"""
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
# Insert and Delete time their work with the steady clock (manual time), which names them so.
NAME = re.compile(r"^(\w+)<(\w+)>/(\d+)(?:/manual_time)?_median$")
# How far a row's ratio may stand from the plain loops' before it is listed.
AGREEMENT = 0.10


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


def load_plain(path):
    """The plain loops' median pass per (operation, contender, n), in microseconds as the bench's."""
    if path is None:
        return None
    with open(path) as f:
        data = json.load(f)
    loops = {}
    for r in data["rows"]:
        op, n = r["row"].split("/")
        loops[(op, r["name"], int(n))] = r["ns"] / 1000
    return loops


def fmt(x):
    return "-" if x is None else f"{x:.2f}"


def ratio(table, op, ours, peer, n):
    if table is None or (op, ours, n) not in table or (op, peer, n) not in table:
        return None
    return table[(op, ours, n)] / table[(op, peer, n)]


def agreement(bench, loop):
    """How far the bench's ratio stands from the plain loops': bench / loop - 1."""
    return None if bench is None or loop is None else bench / loop - 1


def main(json_path, out_dir, plain_path=None):
    times, memory, prefix = load(json_path)
    loops = load_plain(plain_path)
    sizes = sorted({k[2] for k in times})
    lines = ["# Benchmarks", "",
             "Ratios of median times in one run of `make bench` (ours / peer; below 1.00 means the",
             "cache is faster). Each figure is the median of interleaved repetitions; `ns` is the",
             "cache's own time per element. Random keys, made before the first row; Insert,",
             "FindHit, FindMiss and Delete take them in a new shuffled order each pass (a repeated",
             "order of 10^3 keys is learnt by the processor's branch predictor within a few passes),",
             "FindHitInOrder in insertion order (which walks node-based containers in allocation",
             "order and so flatters them). Insert times making the container and filling it,",
             "Delete the erasures alone, each with the steady clock around that work. Each row's",
             "containers are built after the allocator has been given back its free blocks.", ""]
    if loops is not None:
        lines += ["Beside each ratio, `loop` is the same ratio from `cachelib-plain-loops`, which",
                  "`make bench` runs after the benchmark: the same adapters on the same keys, each",
                  "row's work once per pass in a plain timed loop, ours and the peers taking their",
                  "passes in turn, the median pass of each (of 15, or of at least 5 for rows whose",
                  "pass takes seconds). Rows where the two ratios differ by more than 10 % are",
                  "listed at the end.", ""]
    chart, disagreements = [], []
    for ours, peers in PAIRS:
        if not any(k[1] == ours for k in times):
            continue
        head = "| operation | n | ns/elem | "
        rule = "|---|---|---|"
        for p in peers:
            head += f"vs {p} | " + ("loop | " if loops is not None else "")
            rule += "---|" + ("---|" if loops is not None else "")
        lines += [f"## {ours}", "", head.rstrip(), rule]
        for op in OPERATIONS:
            for n in sizes:
                mine = times.get((op, ours, n))
                if mine is None:
                    continue
                cells = []
                ratios = []
                for p in peers:
                    bench = ratio(times, op, ours, p, n)
                    ratios.append(bench)
                    cells.append(fmt(bench))
                    if loops is not None:
                        loop = ratio(loops, op, ours, p, n)
                        cells.append(fmt(loop))
                        off = agreement(bench, loop)
                        if off is not None and abs(off) > AGREEMENT:
                            disagreements.append((f"{op}<{ours}>/{n} vs {p}", bench, loop, off))
                lines.append(f"| {op} | {n} | {mine * 1000 / n:.1f} | " + " | ".join(cells) + " |")
                if n == 100000 or (n == 10000 and "Vect" in ours):
                    chart.append((f"{ours}/{peers[0]}", op, ratios[0]))
        if ours in memory:
            mem = [f"{ours} {memory[ours]:.1f}"] + [f"{p} {memory[p]:.1f}" for p in peers
                                                   if p in memory]
            pairs = "10^4" if "Vect" in ours else "10^5"
            lines += ["", f"Bytes allocated per pair at {pairs} pairs: " + ", ".join(mem) + "."]
        lines.append("")
    if "CCacheStringRBTree" in prefix and "StdMap" in prefix:
        scan = prefix["CCacheStringRBTree"] / prefix["StdMap"]
        text = ("100 matches among 10^5 keys: CCacheStringRBTree "
                f"{prefix['CCacheStringRBTree'] * 1000:.0f} ns, std::map lower_bound + scan "
                f"{prefix['StdMap'] * 1000:.0f} ns, ratio {scan:.2f}")
        loop = ratio(loops, "PrefixScan", "CCacheStringRBTree", "StdMap", 100000)
        if loop is not None:
            text += f" (plain loop {loop:.2f})"
            off = agreement(scan, loop)
            if abs(off) > AGREEMENT:
                disagreements.append(("PrefixScan", scan, loop, off))
        lines += ["## Prefix scan", "", text + ".", ""]
        chart.append(("Tree/StdMap", "PrefixScan", scan))
    if loops is not None:
        lines += ["## Agreement with the plain loops", ""]
        if disagreements:
            lines += [f"{len(disagreements)} ratios differ from the plain loops' by more than "
                      "10 %:", "", "| row | bench | loop | bench / loop - 1 |", "|---|---|---|---|"]
            lines += [f"| {row} | {b:.2f} | {l:.2f} | {off * 100:+.0f} % |"
                      for row, b, l, off in disagreements]
        else:
            lines += ["Every ratio stands within 10 % of the plain loops'."]
        lines.append("")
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
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "docs",
         sys.argv[3] if len(sys.argv) > 3 else None)
