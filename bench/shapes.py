#!/usr/bin/env python3
"""Shapes of data that stress a join in different ways, and a runner that
times reljoin against DuckDB, sqlite3 and coreutils sort -u + join on them.

  shapes.py gen SHAPE FOLDER [SCALE]   writes FOLDER/input.txt (reljoin's
      input), one CSV per joined relation (with a header line), and
      FOLDER/shape.json (the joined relations, the result's columns, and the
      key for sort + join when there is one key column)
  shapes.py run [ROUNDS] [SHAPE[@SCALE]...]    generates what is missing
      under bench/data/shapes, runs every tool ROUNDS times (default 3),
      taking turns, checks that all give the same set of result rows, and
      prints the median wall time of each tool and its ratio to reljoin
      (SHAPE@SCALE: at SCALE times the rows, for a shape that runs too
      briefly to time well)

Shapes (SCALE multiplies the row counts; types are char(N): a varchar(N)
header would close its column list at the first ")"):
  a  zipf      left keys from a Zipf law (s = 1.1) over 10^5 keys, right keys
               spread over 10^6, 10^6 rows a side
  b  twokey    a key of two columns, in different places on the two sides
  c  chain     join(A, B, C), 5*10^5 rows each: A-B on one column, B-C on another
  d  wide      12 columns a side, two of them shared
  e  long      keys and values of 60 to 120 bytes sharing a 40-byte prefix
  f  repeats   half the left rows repeat earlier ones; many equal right rows a key
  g  disjoint  no key in common: an empty result
  h  many      50 relations in the file, two of them joined
DuckDB comes from the npm package @duckdb/node-api (installed in bench/ when
missing), run by bench/duckdb.mjs; its wall time includes starting Node.js and
loading DuckDB (about 0.4 s), and "duckdb, query only" leaves that out.
"""
import json
import math
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class Writer:
    """Writes one relation to the input file and, when joined, to a CSV."""

    def __init__(self, folder, out, name, columns, joined):
        self.out, self.name, self.columns = out, name, columns
        out.write(f"{name}(" + ", ".join(f"{c} char(20)" for c in columns) + ")\n")
        self.csv = open(os.path.join(folder, name + ".csv"), "w") if joined else None
        if self.csv:
            self.csv.write(",".join(columns) + "\n")

    def row(self, values):
        self.out.write(", ".join(values) + "\n")
        if self.csv:
            self.csv.write(",".join(values) + "\n")

    def close(self):
        self.out.write("\n")
        if self.csv:
            self.csv.close()


def zipf_sampler(rnd, n, s):
    weights = [1 / (k ** s) for k in range(1, n + 1)]
    total = sum(weights)
    cumulative, acc = [], 0.0
    for w in weights:
        acc += w / total
        cumulative.append(acc)

    def draw():
        u = rnd.random()
        lo, hi = 0, n - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if cumulative[mid] < u:
                lo = mid + 1
            else:
                hi = mid
        return lo + 1

    return draw


def gen(shape, folder, scale=1.0):
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(shape)
    n = lambda count: max(10, int(count * scale))
    out = open(os.path.join(folder, "input.txt"), "w")
    joined, key = [], None

    def relation(name, columns, rows, is_joined=True):
        if is_joined:
            joined.append((name, columns))
        w = Writer(folder, out, name, columns, is_joined)
        for values in rows:
            w.row(values)
        w.close()

    if shape == "zipf":
        draw = zipf_sampler(rnd, 100000, 1.1)
        names = [f"L", f"R"]
        out.write("join(L, R)\n\n")
        relation("L", ["k", "lv"], ([f"k{draw()}", str(i)] for i in range(n(1e6))))
        relation("R", ["rv", "k"], ([str(i), f"k{rnd.randint(1, 1000000)}"] for i in range(n(1e6))))
        key = ("k", "k")
    elif shape == "twokey":
        keys = int(n(1e6) / 1.5)
        out.write("join(L, R)\n\n")
        relation("L", ["k1", "x", "k2", "y"],
                 ([str(rnd.randint(1, keys)), str(i), str(rnd.randint(1, 3)), str(i % 97)] for i in range(n(1e6))))
        relation("R", ["z", "k2", "w", "k1"],
                 ([str(i), str(rnd.randint(1, 3)), str(i % 89), str(rnd.randint(1, keys))] for i in range(n(1e6))))
    elif shape == "chain":
        m = n(5e5)
        out.write("join(A, B, C)\n\n")
        relation("A", ["a", "x"], ([str(rnd.randint(1, m)), str(i)] for i in range(m)))
        relation("B", ["a", "b", "y"], ([str(rnd.randint(1, m)), str(rnd.randint(1, m)), str(i)] for i in range(m)))
        relation("C", ["b", "z"], ([str(rnd.randint(1, m)), str(i)] for i in range(m)))
    elif shape == "wide":
        m = n(5e5)
        left = ["k1"] + [f"l{i}" for i in range(10)] + ["k2"]
        right = [f"r{i}" for i in range(5)] + ["k2"] + [f"r{i}" for i in range(5, 10)] + ["k1"]
        out.write("join(L, R)\n\n")
        keys = int(m / 1.5)
        relation("L", left, ([str(rnd.randint(1, keys))] + [str(rnd.randint(1, 999)) for _ in range(10)] +
                             [str(rnd.randint(1, 2))] for _ in range(m)))
        relation("R", right, ([str(rnd.randint(1, 999)) for _ in range(5)] + [str(rnd.randint(1, 2))] +
                              [str(rnd.randint(1, 999)) for _ in range(5)] + [str(rnd.randint(1, keys))]
                              for _ in range(m)))
    elif shape == "long":
        m = n(5e5)
        prefix = "customer-account-reference-2026-region-"  # 40 bytes with the dash
        letters = "abcdefghijklmnopqrstuvwxyz0123456789"
        def text(length, seed):
            r = random.Random(seed)
            return "".join(r.choice(letters) for _ in range(length))
        keys = [prefix + text(rnd.randint(20, 80), k) for k in range(int(m / 1.5))]
        out.write("join(L, R)\n\n")
        relation("L", ["k", "lv"], ([rnd.choice(keys), text(rnd.randint(60, 120), -i - 1)] for i in range(m)))
        relation("R", ["rv", "k"], ([text(rnd.randint(60, 120), m + i), rnd.choice(keys)] for i in range(m)))
        key = ("k", "k")
    elif shape == "repeats":
        m = n(1e6)
        keys = int(m / 10)
        out.write("join(L, R)\n\n")
        left = []
        for i in range(m):
            if i % 2 and left:
                left.append(left[rnd.randrange(len(left))])
            else:
                left.append([f"k{rnd.randint(1, keys)}", str(rnd.randint(1, 9))])
        relation("L", ["k", "lv"], left)
        relation("R", ["rv", "k"], ([str(rnd.randint(1, 3)), f"k{rnd.randint(1, keys)}"] for i in range(m // 4)))
        key = ("k", "k")
    elif shape == "disjoint":
        m = n(1e6)
        out.write("join(L, R)\n\n")
        relation("L", ["k", "lv"], ([f"a{rnd.randint(1, m)}", str(i)] for i in range(m)))
        relation("R", ["rv", "k"], ([str(i), f"b{rnd.randint(1, m)}"] for i in range(m)))
        key = ("k", "k")
    elif shape == "many":
        m = n(5e5)
        out.write("join(R7, R31)\n\n")
        for r in range(50):
            name = f"R{r}"
            if r in (7, 31):
                cols = ["k", "lv"] if r == 7 else ["rv", "k"]
                keys = int(m / 1.5)
                relation(name, cols, ([f"k{rnd.randint(1, keys)}", str(i)] if r == 7 else
                                      [str(i), f"k{rnd.randint(1, keys)}"] for i in range(m)))
            else:
                relation(name, [f"c{r}", "v"], ([str(i), str(rnd.randint(1, 99))] for i in range(n(2e4))),
                         is_joined=False)
        key = ("k", "k")
    else:
        raise SystemExit(f"unknown shape {shape}")
    out.close()
    # The result's columns as reljoin makes them: the left's, then each
    # right's columns that the left lacks.
    columns = []
    for _, cols in joined:
        columns += [c for c in cols if c not in columns]
    with open(os.path.join(folder, "shape.json"), "w") as f:
        json.dump({"relations": [[name, cols] for name, cols in joined], "columns": columns, "key": key}, f)


# Where each tool writes its rows, in the run's folder.
OUTPUTS = {"reljoin": "reljoin.out", "duckdb": "duckdb.out", "sqlite3": "sqlite.out", "sort -u + join": "sortjoin.out"}

SHAPES = ["zipf", "twokey", "chain", "wide", "long", "repeats", "disjoint", "many"]


def timed(command, env=None):
    """Wall seconds (from this process's clock: time's %e has 10 ms steps),
    peak memory in MB (from time), and what the command printed on standard
    error."""
    with tempfile.NamedTemporaryFile() as t:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", t.name] + command, check=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
        mem = open(t.name).read().split()[-1]
        return wall, int(mem) // 1024, done.stderr.decode()


def ensure_duckdb():
    if not os.path.isdir(os.path.join(HERE, "node_modules", "@duckdb", "node-api")):
        subprocess.run(["npm", "install", "--prefix", HERE, "--no-audit", "--no-fund"], check=True,
                       stdout=subprocess.DEVNULL)


def sorted_rows(path, skip_until_result=False):
    with open(path) as f:
        lines = f.read().split("\n")
    if skip_until_result:
        start = next(i for i, line in enumerate(lines) if line.startswith("result(")) + 1
        lines = lines[start:]
    return sorted(line for line in lines if line)


def run(rounds, shapes):
    ensure_duckdb()
    binary = os.path.join(ROOT, "build", "reljoin")
    subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "-j2", "--target", "reljoin"], check=True,
                   stdout=subprocess.DEVNULL)
    rows_out = []
    for shape in shapes:
        folder = os.path.join(HERE, "data", "shapes", shape)
        if not os.path.exists(os.path.join(folder, "shape.json")):
            name, _, scale = shape.partition("@")
            gen(name, folder, float(scale or 1))
        layout = json.load(open(os.path.join(folder, "shape.json")))
        work = tempfile.mkdtemp()
        csvs = [os.path.join(folder, name + ".csv") for name, _ in layout["relations"]]
        select = ", ".join(layout["columns"])
        tools = {
            "reljoin": [binary, os.path.join(folder, "input.txt"), os.path.join(work, "reljoin.out")],
            "duckdb": ["node", os.path.join(HERE, "duckdb.mjs"), os.path.join(work, "duckdb.out"), select] + csvs,
        }
        sql = ".mode csv\n" + "".join(f".import {c} t{i}\n" for i, c in enumerate(csvs))
        sql += f".output {work}/sqlite.out\nSELECT DISTINCT {select} FROM " + " NATURAL JOIN ".join(
            f"t{i}" for i in range(len(csvs))) + ";\n"
        open(os.path.join(work, "q.sql"), "w").write(sql)
        tools["sqlite3"] = ["sh", "-c", f"sqlite3 < {work}/q.sql"]
        if layout["key"]:
            (lname, lcols), (rname, rcols) = layout["relations"]
            li, ri = lcols.index(layout["key"][0]) + 1, rcols.index(layout["key"][1]) + 1
            assert li == 1, "sort + join writes the key first: it must be the left's first column"
            script = (f"join -t, -1 {li} -2 {ri} <(tail -n +2 {csvs[0]} | sort -t, -u -k{li},{li} -k1) "
                      f"<(tail -n +2 {csvs[1]} | sort -t, -u -k{ri},{ri} -k1) > {work}/sortjoin.out")
            tools["sort -u + join"] = ["bash", "-c", script]
        times = {tool: [] for tool in tools}
        times["duckdb, query only"] = []
        order = list(tools.items())
        for r in range(rounds):
            # Each round starts one tool further on: on a VM, a run pays for
            # the memory the run before it freed, so no tool always follows
            # the same one.
            for tool, command in order[r % len(order):] + order[:r % len(order)]:
                env = dict(os.environ, LC_ALL="C") if tool == "sort -u + join" else None
                # Each writes a new file, as compare.sh's tools do.
                pathlib.Path(work, OUTPUTS[tool]).unlink(missing_ok=True)
                wall, mem, said = timed(command, env)
                times[tool].append((wall, mem))
                if tool == "duckdb":
                    times["duckdb, query only"].append((float(said.split()[-1]), mem))
        expected = sorted_rows(os.path.join(work, "reljoin.out"), skip_until_result=True)
        for tool, out in OUTPUTS.items():
            if tool != "reljoin" and tool in tools and sorted_rows(os.path.join(work, out)) != expected:
                raise SystemExit(f"{shape}: {tool} gives another set of rows than reljoin")
        base = statistics.median(t for t, _ in times["reljoin"])
        for tool in times:
            wall = statistics.median(t for t, _ in times[tool])
            mem = statistics.median(m for _, m in times[tool])
            rows_out.append((shape, tool, wall, mem, wall / base, len(expected)))
        subprocess.run(["rm", "-rf", work])
    print(f"{'shape':10} {'tool':16} {'wall (s)':>9} {'memory (MB)':>12} {'x reljoin':>10} {'result rows':>12}")
    for shape, tool, wall, mem, ratio, count in rows_out:
        print(f"{shape:10} {tool:16} {wall:9.3f} {mem:12d} {ratio:10.2f} {count:12d}")


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "gen":
        gen(sys.argv[2], sys.argv[3], float(sys.argv[4]) if len(sys.argv) > 4 else 1.0)
    elif len(sys.argv) >= 2 and sys.argv[1] == "run":
        rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
        run(rounds, sys.argv[3:] or SHAPES)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
