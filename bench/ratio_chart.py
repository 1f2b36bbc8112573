#!/usr/bin/env python3
"""Turns the ratio lines of the benchmarks into one SVG bar chart.

Every benchmark prints, beside its own table, one line per comparison
(bench/ratio_reporter.h, print_ratio_line):

    RATIO<TAB>peer<TAB>workload<TAB>peer time / library time

The chart has one bar per workload and peer, grouped by benchmark, on a
logarithmic axis around the 1.0 line: a bar to the right of it is a
workload where the library is faster than that peer, to the left slower.

    # run every benchmark of a bench build briefly, then draw
    python3 bench/ratio_chart.py --run build/bench/bin --min-time 0.05 -o docs/bench_ratios.svg
    # or draw from saved outputs, one file per benchmark (NAME_bench.txt)
    python3 bench/ratio_chart.py -o chart.svg lexer_bench.txt sort_bench.txt

Only the Python standard library is used.
"""
import argparse
import math
import pathlib
import subprocess
import sys
from xml.sax.saxutils import escape

PALETTE = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948",
           "#b07aa1", "#ff9da7", "#9c755f", "#79706e", "#a0cbe8", "#ffbe7d",
           "#8cd17d", "#ff9d9a", "#86bcb6", "#f1ce63", "#d4a6c8", "#fabfd2",
           "#d7b5a6", "#bab0ac"]


def parse(text):
    """The (peer, workload, ratio) triples of one benchmark's output."""
    out = []
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) == 4 and parts[0] == "RATIO":
            try:
                value = float(parts[3])
            except ValueError:
                continue
            if value > 0:
                out.append((parts[1], parts[2], value))
    return out


def run_all(bindir, min_time):
    """Runs every *_bench in bindir; returns {benchmark: output}."""
    outputs = {}
    for exe in sorted(pathlib.Path(bindir).glob("*_bench")):
        print(f"running {exe.name} ...", file=sys.stderr)
        proc = subprocess.run([str(exe), f"--benchmark_min_time={min_time}"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if proc.returncode != 0:
            print(f"  {exe.name} exited with {proc.returncode}; its ratios are left out",
                  file=sys.stderr)
        outputs[exe.name] = proc.stdout
    return outputs


def draw(groups, title):
    """The SVG text of the chart; groups is [(benchmark, [(peer, workload, ratio)])]."""
    peers = []
    for _, rows in groups:
        for peer, _, _ in rows:
            if peer not in peers:
                peers.append(peer)
    colour = {p: PALETTE[i % len(PALETTE)] for i, p in enumerate(peers)}
    values = [r for _, rows in groups for _, _, r in rows]
    lo = min(0.5, min(values)) if values else 0.5
    hi = max(2.0, max(values)) if values else 2.0
    lo_exp, hi_exp = math.floor(math.log10(lo)), math.ceil(math.log10(hi))

    label_w, plot_w, bar_h, gap, head_h = 330, 520, 14, 4, 22
    left, top = label_w + 10, 76
    rows_n = sum(len(rows) for _, rows in groups)
    height = top + rows_n * (bar_h + gap) + len(groups) * head_h + 60 + 18 * ((len(peers) + 2) // 3)
    width = left + plot_w + 70

    def x(v):
        return left + (math.log10(v) - lo_exp) / (hi_exp - lo_exp) * plot_w

    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="15" '
           f'font-weight="bold">{escape(title)}</text>',
           f'<text x="{width / 2}" y="40" text-anchor="middle" fill="#555">peer time / library '
           f'time, logarithmic; right of 1.0 the library is faster</text>']
    plot_bottom = height - 40 - 18 * ((len(peers) + 2) // 3)
    # grid: every power of ten, and 2 and 5 between
    for e in range(lo_exp, hi_exp + 1):
        for m in (1, 2, 5):
            v = m * 10 ** e
            if v < 10 ** lo_exp or v > 10 ** hi_exp:
                continue
            gx = x(v)
            svg.append(f'<line x1="{gx:.1f}" y1="{top - 6}" x2="{gx:.1f}" y2="{plot_bottom}" '
                       f'stroke="#e4e4e4"/>')
            svg.append(f'<text x="{gx:.1f}" y="{plot_bottom + 14}" text-anchor="middle" '
                       f'fill="#555">{v:g}</text>')
    y = top
    for bench, rows in groups:
        svg.append(f'<text x="8" y="{y + 14}" font-weight="bold">{escape(bench)}</text>')
        y += head_h
        for peer, workload, ratio in rows:
            x0, x1 = x(1.0), x(ratio)
            # a workload that already names its peer is shown as it stands
            label = workload if peer.lower() in workload.lower() else f"{workload} vs {peer}"
            svg.append(f'<text x="{label_w}" y="{y + bar_h - 3}" text-anchor="end">'
                       f'{escape(label)}</text>')
            svg.append(f'<rect x="{min(x0, x1):.1f}" y="{y}" width="{max(abs(x1 - x0), 1):.1f}" '
                       f'height="{bar_h}" fill="{colour[peer]}"/>')
            tx = x1 + 4 if ratio >= 1 else x1 - 4
            anchor = "start" if ratio >= 1 else "end"
            svg.append(f'<text x="{tx:.1f}" y="{y + bar_h - 3}" text-anchor="{anchor}">'
                       f'{ratio:.2f}</text>')
            y += bar_h + gap
    one = x(1.0)
    svg.append(f'<line x1="{one:.1f}" y1="{top - 8}" x2="{one:.1f}" y2="{plot_bottom}" '
               f'stroke="black" stroke-width="1.5"/>')
    svg.append(f'<text x="{one:.1f}" y="{top - 12}" text-anchor="middle">1.0</text>')
    # legend: the peers
    ly = plot_bottom + 34
    for i, peer in enumerate(peers):
        lx = 20 + (i % 3) * ((width - 40) / 3)
        yy = ly + (i // 3) * 18
        svg.append(f'<rect x="{lx:.1f}" y="{yy - 10}" width="12" height="12" '
                   f'fill="{colour[peer]}"/>')
        svg.append(f'<text x="{lx + 18:.1f}" y="{yy}">{escape(peer)}</text>')
    svg.append("</svg>")
    return "\n".join(svg) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outputs", nargs="*", help="saved outputs, one file per benchmark")
    ap.add_argument("--run", metavar="BINDIR", help="run every *_bench found in BINDIR")
    ap.add_argument("--min-time", default="0.05", help="--benchmark_min_time of each run")
    ap.add_argument("--save", metavar="DIR", help="keep each run's output as DIR/NAME.txt")
    ap.add_argument("--title", default="qo20w32 against its peers")
    ap.add_argument("-o", "--output", required=True, help="the SVG file to write")
    args = ap.parse_args()

    outputs = {}
    if args.run:
        outputs.update(run_all(args.run, args.min_time))
    for f in args.outputs:
        outputs[pathlib.Path(f).stem] = pathlib.Path(f).read_text()
    if args.save:
        pathlib.Path(args.save).mkdir(parents=True, exist_ok=True)
        for name, text in outputs.items():
            (pathlib.Path(args.save) / f"{name}.txt").write_text(text)
    groups = [(name.removesuffix("_bench"), parse(text)) for name, text in outputs.items()]
    groups = [(name, rows) for name, rows in groups if rows]
    if not groups:
        sys.exit("no ratio lines found")
    pathlib.Path(args.output).write_text(draw(groups, args.title))
    print(f"wrote {args.output}: {sum(len(r) for _, r in groups)} bars", file=sys.stderr)


if __name__ == "__main__":
    main()
