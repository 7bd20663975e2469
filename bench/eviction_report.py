#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes docs/eviction.md, in two sections that each target rewrites on its own:

  eviction_report.py hitratio HITRATIO.tsv DOCS
      the hit-ratio table of cachelib-hitratio, the short table for the README and the chart
      docs/eviction.svg (gnuplot, when installed);
  eviction_report.py speed LOOP.tsv DOCS BENCH.json...
      the ratios ours / classic LRU of the medians of cachelib-evicting-bench (one JSON per
      run), beside the plain loop's (cachelib-evicting-loop) for the same rows, and the bytes
      per pair. A row where the two differ by more than 10 % is marked, and makes the command
      fail when the benchmark's repetitions of the row spread less than 10 % and the difference
      passes 10 % by more than that spread.
"""
import csv
import json
import os
import re
import shutil
import subprocess
import sys

DOC = "eviction.md"
TITLE = ["# Eviction policies", "",
         "What the evicting caches keep (hit ratios, exact counts over seeded traces) and what",
         "they cost (time per key against the classic `std::list` + `std::unordered_map` LRU),",
         "under each policy. Both sections are written by their `make` targets.", ""]
POLICIES = ["LRU", "SIEVE", "S3-FIFO", "classic LRU"]
WORKLOADS = [
    ("zipf-0.99", "Zipf, skew 0.99, 10^5 keys, 2·10^6 requests, seed 42"),
    ("zipf-0.8", "Zipf, skew 0.8, the same otherwise"),
    ("scan-mix", "the same Zipf 0.99 trace cut by a scan of 20,000 never-repeated keys after "
                 "every 20,000 requests, 2·10^6 requests in all; only the 10^6 Zipf requests "
                 "scored"),
    ("loop", "a loop over 10^4 keys, 2·10^6 requests"),
]
TOLERANCE = 0.10
# What a reader should know of a workload's figures.
NOTES = {
    "loop": "No policy keeps anything here at these sizes, LRU by its nature and the others "
            "because each key comes back only after 10^4 others: neither a held pair (never hit, "
            "so never kept) nor S3-FIFO's ghost (as many keys as its main queue) remembers it.",
}


def replace_section(docs, name, lines):
    """Puts `lines` between the section's markers, keeping the rest of the file."""
    path = os.path.join(docs, DOC)
    begin, end = f"<!-- {name}: begin -->", f"<!-- {name}: end -->"
    text = open(path).read() if os.path.exists(path) else "\n".join(TITLE) + "\n"
    block = "\n".join([begin] + lines + [end])
    if begin in text and end in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    os.makedirs(docs, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def hitratio(tsv_path, docs):
    rows = list(csv.DictReader(open(tsv_path), delimiter="\t"))
    table = {}  # (workload, percent) -> {cache: (hits, scored, percent)}
    for r in rows:
        table.setdefault((r["workload"], r["percent"]), {})[r["cache"]] = (
            int(r["hits"]), int(r["scored"]), r["hit_percent"])
    percents = sorted({r["percent"] for r in rows}, key=float)
    lines = ["## Hit ratios", "",
             "`make hitratio`: each request is a `Find`, then an `Insert` on a miss, through",
             "`CEvictingInt64Cache` over a `CCacheInt64Hash` with room for twice the bound, and",
             "through the classic list-and-map LRU; every scored request counts, cold misses",
             "included. Cache sizes are in percent of the workload's distinct keys. The traces are",
             "generated without any standard distribution (`bench/ZipfTrace.h`), so each figure is",
             "an exact count, the same on every platform; the program fails when the evicting LRU",
             "and the classic one differ by one hit.", ""]
    for workload, description in WORKLOADS:
        lines += [f"### {workload}: {description}", "",
                  "| cache size (% of keys) | " + " | ".join(f"{float(p):g}" for p in percents)
                  + " |",
                  "|---|" + "---|" * len(percents)]
        for cache in POLICIES:
            cells = [table.get((workload, p), {}).get(cache) for p in percents]
            lines.append(f"| {cache} | " + " | ".join(c[2] if c else "-" for c in cells) + " |")
        bounds = [next((r["bound"] for r in rows if r["workload"] == workload and
                        r["percent"] == p), "-") for p in percents]
        lines += ["", f"Bounds: {', '.join(bounds)} pairs; hits of "
                  f"{table[(workload, percents[0])]['LRU'][1]:,} scored requests."
                  + (" " + NOTES[workload] if workload in NOTES else ""), ""]
    lines += ["![hit ratios](eviction.svg)", "", "## Short table (README)", "",
              "Hit %, Zipf 0.99 over 10^5 keys (2·10^6 requests), at 0.1 / 1 / 5 / 10 % of the",
              "keys, and with scans of never-repeated keys mixed in, at 10 %:", "",
              "| policy | 0.1 % | 1 % | 5 % | 10 % | scans, 10 % |", "|---|---|---|---|---|---|"]
    for cache in POLICIES[:3]:
        cells = [table[("zipf-0.99", p)][cache][2] for p in percents]
        lines.append(f"| {cache} | " + " | ".join(cells) +
                     f" | {table[('scan-mix', percents[-1])][cache][2]} |")
    lines.append("")
    replace_section(docs, "hitratio", lines)
    print("\n".join(lines))
    plot(table, percents, docs)


def plot(table, percents, docs):
    if shutil.which("gnuplot") is None:
        print("gnuplot not installed: no chart", file=sys.stderr)
        return
    data = os.path.join(docs, "eviction.dat")
    with open(data, "w") as f:
        for workload, _ in WORKLOADS:
            f.write(f"# {workload}\n")
            for p in percents:
                f.write(p + " " + " ".join(table[(workload, p)][c][2] for c in POLICIES) + "\n")
            f.write("\n\n")
    panels = []
    for index, (workload, _) in enumerate(WORKLOADS):
        curves = ", ".join(
            f'"{data}" index {index} using 1:{column + 2} title "{cache}" '
            + ("with points pt 6 ps 1.5" if cache == "classic LRU" else "with linespoints pt 7")
            for column, cache in enumerate(POLICIES))
        panels.append(f'set title "{workload}"\nplot {curves}')
    script = f"""
set terminal svg size 1000,760 font "sans,10" noenhanced
set output "{os.path.join(docs, 'eviction.svg')}"
set logscale x
set xrange [0.07:14]
set xtics ({", ".join(f'"{float(p):g}" {p}' for p in percents)})
set xlabel "cache size, % of the workload's keys (log scale)"
set ylabel "hit %"
set yrange [0:100]
set grid
set key top left
set multiplot layout 2,2 title "Hit ratio by eviction policy (exact counts over seeded traces)"
{chr(10).join(panels)}
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=False)
    os.remove(data)


ROW = r"^(Hit|MissInsertEvict)<(\w+)>/(\d+)(?:/iterations:\d+)?(?:/repeats:\d+)?"
NAME = re.compile(ROW + "_median$")
CV = re.compile(ROW + "_cv$")
# A difference between the benchmark and the plain loop fails the target only on rows where the
# benchmark's own repetitions spread less than this (coefficient of variation, ours and peer),
# and only by more than 10 % plus that spread: on a machine shared with other work a row at 10^5
# keys often spreads by 30 % or more, and even a quiet row's ratio moves by a few % between runs.
QUIET = 0.10
ROWS = [  # (label, storage, policy, ours, peer)
    ("LRU", "bound + 1", "Int64OverHash"),
    ("SIEVE", "bound + 1", "SieveInt64OverHash"),
    ("S3-FIFO", "bound + 1", "S3FifoInt64OverHash"),
    ("LRU", "twice the bound", "Int64OverHashTwice"),
    ("SIEVE", "twice the bound", "SieveInt64OverHashTwice"),
    ("S3-FIFO", "twice the bound", "S3FifoInt64OverHashTwice"),
]
STRING_ROWS = [("LRU", "bound + 1", "StringOverHash"),
               ("LRU", "twice the bound", "StringOverHashTwice")]


def keys_per_timing(n):
    """The keys one iteration covers (PassesPerTiming in bench/EvictingContenders.h)."""
    return n if n >= 100000 else (100000 // n) * n


def speed(loop_path, docs, json_paths):
    benchmarks = [b for path in json_paths for b in json.load(open(path))["benchmarks"]]
    per_key, spread, memory = {}, {}, {}
    for b in benchmarks:
        m = NAME.match(b["name"])
        cv = CV.match(b["name"])
        if m:
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
            n = int(m.group(3))
            per_key[(m.group(1), m.group(2), n)] = b["cpu_time"] * scale / keys_per_timing(n)
        elif cv:
            spread[(cv.group(1), cv.group(2), int(cv.group(3)))] = b["cpu_time"]
        elif b["name"].startswith("Memory<") and "bytes_per_pair" in b:
            memory[b["name"][len("Memory<"):b["name"].index(">")]] = (
                b["bytes_per_pair"], b.get("bytes_per_pair_steady"))
    loop = {(r["operation"], r["ours"], int(r["n"])): r
            for r in csv.DictReader(open(loop_path), delimiter="\t")}
    sizes = sorted({k[2] for k in per_key})
    lines = ["## Speed", "",
             "`make bench-evicting`, one run: ratios of median processor times per key, ours / the",
             "classic LRU (below 1.00 the evicting cache is faster; processor time, since the host",
             "of this virtual machine was seen to take its processor away for minutes, which wall",
             "time counts), integer keys, both linked as a user",
             "links them (the shared library). A hit finds every held key in a shuffled order, the",
             "pair promoted as the policy says; a miss looks up a new key, inserts it and evicts.",
             "Every cache is first brought to the steady state of eviction (16 times the bound in",
             "evictions): a hash storage keeps a deleted record in every slot a pair has left, and",
             "hits and misses alike walk past them. Each timing covers 10^5 keys (a hundred passes",
             "at 10^3) after four untimed ones.", "",
             "- `bench`: Google Benchmark, the median of 15 interleaved repetitions of one timing,",
             "  each on a new cache; `spread`: the larger coefficient of variation of ours and the",
             "  classic over those repetitions, the machine's noise. The integer and the string",
             "  rows run in processes of their own (a heap left fragmented by the string rows slows",
             "  the classic LRU's allocations down by 20 % at 10^3 and 2 times at 10^5).",
             "- `loop`: the plain loop (`bench/evicting_loop.cpp`) over the same functions: ours and",
             "  the classic side by side, 15 rounds, each contender timed right after a timing of",
             "  its own (for hits, four), so that its data is in the processor's caches as in",
             "  `bench`; the ratio of the medians. Rows where `bench` and `loop` differ by more than 10 % are marked; the",
             "  target fails when one spreads less than 10 % and differs by more than 10 % plus",
             "  its spread.",
             "- `after other`: the plain loop's timing right after the other contender's, whose data",
             "  has pushed part of its own out of the caches (at 10^5 the two hold 17 MB).", "",
             "At 10^3 a contender's data stays in its core's own caches and a ratio repeats within",
             "a few % from run to run. At 10^5 it (7 to 20 MB) shares the last-level cache with",
             "whatever else the machine runs: the `spread` column shows how much that moved a row",
             "in this run, and such rows have moved by up to 2 times between runs on a busy",
             "machine; compare them over several runs.", ""]
    differ, unexplained = [], []
    for op in ["Hit", "MissInsertEvict"]:
        lines += [f"### {op}", "",
                  "| storage | policy | n | ns per key | bench | spread | loop | after other |",
                  "|---|---|---|---|---|---|---|---|"]
        for label, storage, ours in ROWS:
            for n in sizes:
                mine, peer = per_key.get((op, ours, n)), per_key.get((op, "ClassicInt64", n))
                if mine is None or peer is None:
                    continue
                ratio = mine / peer
                noise = max(spread.get((op, ours, n), 0), spread.get((op, "ClassicInt64", n), 0))
                row = loop.get((op, ours, n))
                loop_ratio = float(row["ratio"]) if row else None
                mark = ""
                if loop_ratio is not None and abs(ratio / loop_ratio - 1) > TOLERANCE:
                    mark = " (differ)"
                    text = f"{op}<{ours}>/{n}: bench {ratio:.2f}, loop {loop_ratio:.2f}"
                    differ.append(text)
                    if noise <= QUIET and abs(ratio / loop_ratio - 1) > TOLERANCE + noise:
                        unexplained.append(text)
                lines.append(
                    f"| {storage} | {label} | {n} | {mine:.1f} | {ratio:.2f}{mark} | "
                    f"{noise * 100:.0f} % | "
                    + (f"{loop_ratio:.2f} | {float(row['ratio_after_other']):.2f} |"
                       if row else "- | - |"))
        lines.append("")
    lines += ["Words of 8 to 15 letters (LRU; keys copied), bench only:", "",
              "| storage | operation | n | ns per key | ours / classic |", "|---|---|---|---|---|"]
    for op in ["Hit", "MissInsertEvict"]:
        for _, storage, ours in STRING_ROWS:
            for n in sizes:
                mine, peer = per_key.get((op, ours, n)), per_key.get((op, "ClassicString", n))
                if mine and peer:
                    lines.append(f"| {storage} | {op} | {n} | {mine:.1f} | {mine / peer:.2f} |")
    lines += ["", "The hash storage alone, asked what the evicting LRU asks of it (ns per key):",
              ""]
    for alone in ["Int64HashAlone", "StringHashAlone"]:
        cells = [f"{op} {n}: {per_key[(op, alone, n)]:.1f}" for op in ["Hit", "MissInsertEvict"]
                 for n in sizes if (op, alone, n) in per_key]
        lines.append(f"- {alone}: " + ", ".join(cells))
    lines += ["", "Bytes allocated per pair at 10^5 pairs, once filled / in the steady state of "
              "eviction (S3-FIFO's ghost and the spare record of SIEVE and S3-FIFO included):", ""]
    lines += [f"- {k}: {v[0]:.1f}" + (f" / {v[1]:.1f}" if v[1] is not None else "")
              for k, v in sorted(memory.items())]
    lines.append("")
    if differ:
        lines += ["Rows where the benchmark and the plain loop differ by more than 10 %: " +
                  "; ".join(differ) + ".", ""]
    replace_section(docs, "speed", lines)
    print("\n".join(lines))
    if unexplained:
        print("bench-evicting: the benchmark and the plain loop differ beyond the noise on: "
              + "; ".join(unexplained),
              file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "hitratio":
        hitratio(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 5 and sys.argv[1] == "speed":
        speed(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        sys.exit(__doc__)
