#!/usr/bin/env python3
"""Tables and plot of one run of StorageBenchmark.

    bench/plot.py [--png FILE] [--save JSON] build/<dir>/bench/StorageBenchmark [options...]
    bench/plot.py [--png FILE] results.json

Given the benchmark program, runs it (its console output goes to standard
error, options after it are passed on, e.g. --benchmark_filter=reRun) and
reads its JSON results; given a JSON file written by an earlier run
(--benchmark_out=<file> --benchmark_out_format=json), reads that. Prints, in
Markdown, the time of each job of each variant against the bare container
work of the same job and n, and the bytes per stored issue; then renders the
cost per issue against n, log-log, one panel per job, with gnuplot.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

VARIANTS = ("indexed", "literal", "bare")
MEMORY = "memory"
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run_benchmark(program, options, json_path):
    command = [program, f"--benchmark_out={json_path}", "--benchmark_out_format=json", *options]
    subprocess.run(command, check=True, stdout=sys.stderr)


def load(path):
    """{job: {"title": str, variant: {n: {"ns": ns per issue, "time": ns, counters}}}}"""
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    samples = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") == "aggregate" or entry.get("error_occurred"):
            continue
        job, variant, n = entry["name"].split("/")[:3]
        samples.setdefault((job, variant, int(n)), []).append(entry)
    jobs = {}
    for (job, variant, n), entries in samples.items():
        # Several repetitions: the median of each figure.
        def median(key):
            return statistics.median(float(e[key]) for e in entries)

        time = median("real_time") * UNIT_NS[entries[0]["time_unit"]]
        figures = {"time": time, "ns": time / median("ops")}
        for key in ("bytes_per_issue", "bytes_per_issue_in_run"):
            if key in entries[0]:
                figures[key] = median(key)
        record = jobs.setdefault(job, {"title": entries[0].get("label", job)})
        record.setdefault(variant, {})[n] = figures
    return jobs, report.get("context", {})


def sizes(jobs):
    return sorted({n for record in jobs.values() for v in VARIANTS for n in record.get(v, {})})


def figure(job, record, variant, n):
    """The job's figure of comparison: time, or for the memory job bytes."""
    key = "bytes_per_issue" if job == MEMORY else "time"
    return record.get(variant, {}).get(n, {}).get(key)


def grouped(n):
    return f"{n:,}".replace(",", " ")


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def ratio_table(jobs, variant, ns):
    rows = []
    for job, record in jobs.items():
        cells = []
        for n in ns:
            numerator, denominator = (figure(job, record, v, n) for v in (variant, "bare"))
            cells.append(f"{numerator / denominator:.2f}" if numerator and denominator else "")
        title = record["title"] + (" (bytes)" if job == MEMORY else "")
        rows.append([title, *cells])
    return markdown_table(["job", *(f"n = {grouped(n)}" for n in ns)], rows)


def memory_table(jobs, ns):
    record = jobs.get(MEMORY)
    if not record:
        return None
    ns = [n for n in ns if any(n in record.get(v, {}) for v in VARIANTS)]
    rows = []
    for variant in VARIANTS:
        for key, what in (("bytes_per_issue", "stored"), ("bytes_per_issue_in_run", "in a run")):
            values = [record.get(variant, {}).get(n, {}).get(key) for n in ns]
            if any(v is not None for v in values):
                rows.append([f"{variant}, {what}",
                             *("" if v is None else f"{v:.0f}" for v in values)])
    return markdown_table(["bytes per issue", *(f"n = {grouped(n)}" for n in ns)], rows)


def print_tables(jobs):
    ns = sizes(jobs)
    print("### Time of each job against the bare container work: indexed / bare\n")
    print(ratio_table(jobs, "indexed", ns))
    literal_ns = sorted({n for r in jobs.values() for n in r.get("literal", {})})
    if literal_ns:
        print("\n### The same for the storage written the plain way: literal / bare\n")
        print(ratio_table(jobs, "literal", literal_ns))
    table = memory_table(jobs, ns)
    if table:
        print("\n### Heap bytes per issue\n")
        print(table)


def gnuplot_script(jobs, png):
    panels = list(jobs.items())
    ns = sizes(jobs)
    columns = 3
    rows = (len(panels) + columns - 1) // columns
    styles = {"indexed": "lw 2 pt 7 lc rgb '#1f77b4'",
              "literal": "lw 2 pt 5 lc rgb '#d62728'",
              "bare": "lw 2 pt 9 lc rgb '#2ca02c' dt 2"}
    lines = [f"set terminal pngcairo size {520 * columns},{400 * rows} font ',10'",
             f"set output '{png}'",
             "set grid", "set xlabel 'n'",
             "set logscale x", "set format x '10^{%T}'",
             f"set xrange [{ns[0] / 2}:{ns[-1] * 2}]"]
    for job, record in panels:
        for variant in VARIANTS:
            points = sorted(record.get(variant, {}).items())
            key = "bytes_per_issue" if job == MEMORY else "ns"
            lines.append(f"${job}_{variant} << EOD")
            lines += [f"{n} {figures[key]}" for n, figures in points if key in figures]
            lines.append("EOD")
    lines.append(f"set multiplot layout {rows},{columns} title 'Storage: cost per issue against n'")
    for job, record in panels:
        title = record["title"].replace("'", "''")
        ylabel = "bytes per issue" if job == MEMORY else "ns per issue"
        lines += [f"set title '{title}'", f"set ylabel '{ylabel}'"]
        if job == MEMORY:
            lines += ["unset logscale y", "set format y '%g'", "set yrange [0:*]",
                      "set key bottom right"]
        else:
            lines += ["set logscale y", "set format y '10^{%T}'", "set yrange [*:*]",
                      "set key top left"]
        plots = [f"${job}_{v} using 1:2 with linespoints {styles[v]} title '{v}'"
                 for v in VARIANTS if record.get(v)]
        lines.append("plot " + ", ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", help="the StorageBenchmark program, or a JSON file of a run")
    parser.add_argument("options", nargs=argparse.REMAINDER,
                        help="options passed on to the benchmark program")
    parser.add_argument("--png", default=os.path.join(here, "..", "doc", "storage-scaling.png"),
                        help="the plot to write (default: doc/storage-scaling.png)")
    parser.add_argument("--save", metavar="JSON", help="keep the run's JSON results here")
    args = parser.parse_args()

    if args.source.endswith(".json"):
        jobs, context = load(args.source)
    else:
        with tempfile.TemporaryDirectory() as scratch:
            path = args.save or os.path.join(scratch, "storage.json")
            run_benchmark(args.source, args.options, path)
            jobs, context = load(path)
    if not jobs:
        sys.exit("no results")

    if context:
        print(f"Measured {context.get('date', '')} on {context.get('num_cpus', '?')} CPUs "
              f"at {context.get('mhz_per_cpu', '?')} MHz.\n")
    print_tables(jobs)

    if shutil.which("gnuplot") is None:
        sys.exit("gnuplot is not installed (Debian: gnuplot-nox); no plot written")
    png = os.path.abspath(args.png)
    os.makedirs(os.path.dirname(png), exist_ok=True)
    subprocess.run(["gnuplot"], input=gnuplot_script(jobs, png), text=True, check=True)
    print(f"\nplot: {png}", file=sys.stderr)


if __name__ == "__main__":
    main()
