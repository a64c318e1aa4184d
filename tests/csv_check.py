#!/usr/bin/env python3
"""Usage: csv_check.py REPORT CSV

Reads CSV with Python's csv module and checks that it holds REPORT's result:
a line of the result's column names, then its rows in order, each value
without the single quotes that group it in the input format. The report's
result is its last section, from the last line that begins "result(";
its rows are split as the tool reads values: one that begins with a single
quote runs to the next one, any other to the next comma or line end.
"""
import csv
import sys


def unquoted(value):
    return value[1:-1] if len(value) >= 2 and value[0] == value[-1] == "'" else value


def report_result(path):
    with open(path, newline="") as f:
        text = f.read()
    start = text.rfind("\nresult(") + 1
    header_end = text.index("\n", start)
    declarations = text[start + len("result("):header_end]
    names = [d.split(" ")[0] for d in declarations.split(", ")] if declarations else []
    rows, row, p = [], [], header_end + 1
    while p < len(text):
        if text[p] == "\n":  # a row without values
            rows.append([])
            p += 1
            continue
        while True:
            if text[p] == "'":
                close = text.find("'", p + 1)
                end = len(text) if close < 0 else close + 1
            else:
                end = min(i for i in (text.find(",", p), text.find("\n", p), len(text)) if i >= 0)
            row.append(unquoted(text[p:end]))
            p = end + 1
            if end >= len(text) or text[end] == "\n":
                rows.append(row)
                row = []
                break
    return [[unquoted(n) for n in names]] + rows


def main():
    expected = report_result(sys.argv[1])
    with open(sys.argv[2], newline="") as f:
        got = list(csv.reader(f))
    if got != expected:
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                sys.exit(f"line {i + 1}: CSV holds {a!r}, the report {b!r}")
        sys.exit(f"the CSV holds {len(got)} lines, the report's result {len(expected)}")


main()
