#!/usr/bin/env python3
"""Usage: csv_to_relation.py NAME [CSV]

Writes a CSV file (or standard input) whose first line names its columns as
a relation block of reljoin's input, on standard output: NAME(column text,
...) and one row per line. Append blocks so made, after a command line and
a blank line each, to make an input file.

Every value is put in single quotes, so that commas, blanks, line ends and
empty values stay as they are (values compare with their quotes, so quote
every relation alike; `reljoin --csv` writes them back without the quotes).
A value holding a single quote cannot be quoted: it is written bare when it
holds no comma, blank or line end and does not begin with a quote, and any
other such value stops the conversion. Blanks and separators in column names
become underscores. A line that would pass 254 bytes is broken after a
comma, where the row goes on; a single value longer than that stops it.
"""
import csv
import sys

LONGEST = 254  # bytes in a line


def value_text(field, where):
    if "'" not in field:
        return "'" + field + "'"
    if field[0] in "'\"" or any(c in field for c in ", \t\r\n"):
        sys.exit(f"{where}: {field!r} holds a single quote and cannot be written")
    return field


def name_text(field, i):
    name = "".join("_" if c in " \t\r\n,()'\"" else c for c in field)
    return name or f"column_{i + 1}"


def line_text(pieces, where, before="", after=""):
    """The pieces joined by ", ", between `before` and `after`, broken after
    a comma where a line would pass LONGEST bytes (its comma included)."""
    text = before
    for i, piece in enumerate(pieces):
        if i + 1 == len(pieces):
            piece += after
        current = len(text[text.rfind("\n") + 1:].encode())
        first_line = len(piece.split("\n")[0].encode())
        if i > 0:
            text += ",\n" if current + 2 + first_line > LONGEST - 1 else ", "
        text += piece
    if any(len(line.encode()) > LONGEST for line in text.split("\n")):
        sys.exit(f"{where}: a value is longer than {LONGEST} bytes")
    return text


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.splitlines()[0])
    name = sys.argv[1]
    source = open(sys.argv[2], newline="", encoding="utf-8") if len(sys.argv) == 3 else sys.stdin
    rows = csv.reader(source)
    header = next(rows, [])
    declarations = [name_text(field, i) + " text" for i, field in enumerate(header)]
    out = [line_text(declarations, "header", name + "(", ")")]
    for number, row in enumerate(rows, start=2):
        where = f"line {number}"
        out.append(line_text([value_text(field, where) for field in row], where))
    sys.stdout.write("\n".join(out) + "\n")


main()
