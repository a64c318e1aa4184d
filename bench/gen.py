#!/usr/bin/env python3
"""Writes benchmark data for N rows per relation into a folder:

  input.txt   join(PARTS, SUPPLY) and the relations PARTS(pid, pname, weight)
              and SUPPLY(sid, pid, qty) in reljoin's format
  parts.csv, supply.csv   the same rows as CSV with a header line

PARTS draws pid from 1..N/1.5 and SUPPLY from 1..1.05*N/1.5, so a part has
about 1.4 supplies; each side repeats a few of its rows exactly.
"""
import os
import random
import sys


def main():
    n = int(sys.argv[1])
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(n)
    keys = max(1, int(n / 1.5))
    names = ["bolt", "nut", "washer", "screw", "rivet", "pin", "gear", "cam"]

    parts = []
    for _ in range(n):
        pid = rnd.randint(1, keys)
        parts.append((str(pid), f"{rnd.choice(names)}{pid % 1000}", str(rnd.randint(1, 500))))
    supply = []
    for i in range(n):
        supply.append((str(i + 1), str(rnd.randint(1, int(keys * 1.05))), str(rnd.randint(1, 99))))
    # A few exact repeats on each side.
    for rows in (parts, supply):
        for _ in range(max(1, n // 1000)):
            rows.insert(rnd.randrange(len(rows)), rows[rnd.randrange(len(rows))])

    with open(os.path.join(folder, "input.txt"), "w") as f:
        f.write("join(PARTS, SUPPLY)\n\nPARTS(pid int, pname char(20), weight int)\n")
        f.writelines(", ".join(r) + "\n" for r in parts)
        f.write("\nSUPPLY(sid int, pid int, qty int)\n")
        f.writelines(", ".join(r) + "\n" for r in supply)
    with open(os.path.join(folder, "parts.csv"), "w") as f:
        f.write("pid,pname,weight\n")
        f.writelines(",".join(r) + "\n" for r in parts)
    with open(os.path.join(folder, "supply.csv"), "w") as f:
        f.write("sid,pid,qty\n")
        f.writelines(",".join(r) + "\n" for r in supply)


if __name__ == "__main__":
    main()
