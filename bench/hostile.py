#!/usr/bin/env python3
"""Writes an input file of a shape that once cost reljoin time growing with
the square of its size, to time it (see bench/hostile.sh).

  hostile.py wide N FILE   two relations of N columns each (headers spread
                           over many lines), all names shared, 3 rows each
  hostile.py many N FILE   N one-row relations, each with a column of its
                           own; the command lists 10 names, each naming N/10
  hostile.py tail N FILE   as many, then a relation of 6*10^5 rows (9 MB)
                           that the command does not name: every small block
                           is read while most of the input is still ahead

And shapes whose join takes more memory than their rows (see bench/budget.sh):

  hostile.py onekey N FILE  N right rows "1, x": one group of rows of 4 bytes
  hostile.py column N FILE  N right rows "1" of one column: no extras at all
  hostile.py listed N FILE  a relation of N rows listed seven times
  hostile.py repeats N FILE N left rows of 1,000 values, most of them repeats
"""
import sys


def header(name, columns):
    # Lines stay within the 254-byte limit: a header goes on over many lines.
    out, line = [name + "("], ""
    for i, column in enumerate(columns):
        part = f"{column} int" + (", " if i + 1 < len(columns) else ")")
        if len(line) + len(part) > 200:
            out.append(line)
            line = ""
        line += part
    out.append(line)
    return "\n".join(out) + "\n"


def wide(n, f):
    columns = [f"c{i}" for i in range(n)]
    f.write("join(L, R)\n\n")
    for name in ("L", "R"):
        f.write(header(name, columns))
        for r in range(3):
            values = [str((i + r) % 7) if r else "1" for i in range(n)]
            line = ""
            for i, value in enumerate(values):  # a trailing comma continues the row
                part = value + ("," if i + 1 < n else "")
                if len(line) + len(part) > 200:
                    f.write(line + "\n")
                    line = ""
                line += part
            f.write(line + "\n")
        f.write("\n")


def many(n, f):
    f.write("join(" + ", ".join(f"R{k}" for k in range(10)) + ")\n\n")
    for i in range(n):
        f.write(f"R{i % 10}(c{i} int)\n{i % 3}\n\n")


def tail(n, f):
    many(n, f)
    f.write("BIG(a int, b int)\n")
    f.writelines(f"{i},{i * 7}\n" for i in range(600000))


def onekey(n, f):
    f.write("join(L, R)\n\nL(k int, a char(9))\n1, y\n\nR(k int, b char(9))\n")
    f.write("1, x\n" * n)


def column(n, f):
    f.write("join(L, R)\n\nL(k int)\n1\n\nR(k int)\n")
    f.write("1\n" * n)


def listed(n, f):
    f.write("join(A, " + ", ".join(["B"] * 7) + ")\n\nA(k int)\n1\n\nB(k int, v int)\n")
    f.writelines(f"1, {i}\n" for i in range(n))


def repeats(n, f):
    f.write("join(L, R)\n\nL(k int)\n")
    f.writelines(f"{i % 1000}\n" for i in range(n))
    f.write("\nR(k int)\n1\n")


def main():
    shape, n, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(path, "w") as f:
        {"wide": wide, "many": many, "tail": tail, "onekey": onekey, "column": column, "listed": listed, "repeats": repeats}[shape](n, f)


if __name__ == "__main__":
    main()
