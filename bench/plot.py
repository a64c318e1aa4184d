#!/usr/bin/env python3
"""plot.py MEDIANS OUT.svg: draws wall time against rows a side, on log-log
axes, for each tool in MEDIANS (lines "N,tool,wall,memory", as bench/compare.sh
appends them with MEDIANS=FILE), as a small SVG image of its own making."""
import csv
import math
import sys

COLORS = ["#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b"]
TOOLS = ["reljoin", "duckdb", "duckdb, query only", "sort -u + join, C", "sort -u + join, C.UTF-8", "sqlite3"]


def main():
    series = {}
    for n, tool, wall, _ in csv.reader(open(sys.argv[1])):
        if tool in TOOLS:
            series.setdefault(tool, {})[int(n)] = float(wall)
    width, height, left, right, top, bottom = 640, 400, 70, 190, 30, 50
    xs = sorted({n for points in series.values() for n in points})
    ys = [w for points in series.values() for w in points.values()]
    x0, x1 = math.log10(xs[0]), math.log10(xs[-1])
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    px = lambda n: left + (math.log10(n) - x0) / (x1 - x0) * (width - left - right)
    py = lambda w: height - bottom - (math.log10(w) - y0) / (y1 - y0) * (height - top - bottom)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="18" font-size="14">Wall time against rows a side (log-log)</text>']
    for n in xs:
        out.append(f'<line x1="{px(n):.1f}" y1="{top}" x2="{px(n):.1f}" y2="{height - bottom}" stroke="#ddd"/>')
        out.append(f'<text x="{px(n):.1f}" y="{height - bottom + 18}" text-anchor="middle">'
                   f'10^{round(math.log10(n))}</text>')
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{10 ** e:g} s</text>')
    out.append(f'<text x="{(left + width - right) / 2}" y="{height - 12}" text-anchor="middle">rows a side</text>')
    for i, tool in enumerate(t for t in TOOLS if t in series):
        color, points = COLORS[i % len(COLORS)], sorted(series[tool].items())
        path = " ".join(f"{'M' if k == 0 else 'L'}{px(n):.1f},{py(w):.1f}" for k, (n, w) in enumerate(points))
        out.append(f'<path d="{path}" fill="none" stroke="{color}" stroke-width="2"/>')
        for n, w in points:
            out.append(f'<circle cx="{px(n):.1f}" cy="{py(w):.1f}" r="3" fill="{color}"/>')
        ly = top + 20 + 20 * i
        out.append(f'<line x1="{width - right + 15}" y1="{ly - 4}" x2="{width - right + 35}" y2="{ly - 4}" '
                   f'stroke="{color}" stroke-width="2"/>')
        out.append(f'<text x="{width - right + 40}" y="{ly}">{tool}</text>')
    out.append("</svg>")
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
