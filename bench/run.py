#!/usr/bin/env python3
"""Times mjf against a fetch-only curl baseline over the same URLs, checks every book mjf writes, and
prints one table. Servers are started by scripts/bench; this only sends requests to the URLs given.

A scenario is NAME=BASE_URL,BOOK,CHAPTERS[,REPS]: the catalogue is BASE_URL/book/BOOK/index-CHAPTERS.html.
Runs alternate (mjf then curl, curl then mjf, ...) after one unmeasured warm-up of each."""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

RUSAGE = None      # the launcher built from bench/rusage.c
RUSAGE_DIR = None


def timed(argv, stdin_bytes=b"", cwd=None, env=None, stdout=None, stderr=None):
    """Runs argv under the rusage launcher; returns (status, wall s, user+sys CPU s, peak RSS KiB, sys CPU s)."""
    report = os.path.join(RUSAGE_DIR, "rusage.out")
    out = open(stdout or os.devnull, "wb")
    err = open(stderr, "wb") if stderr else subprocess.STDOUT
    proc = subprocess.Popen([RUSAGE, report] + argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=out,
                            stderr=err)
    try:
        proc.stdin.write(stdin_bytes)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    launcher = proc.wait()
    out.close()
    if stderr:
        err.close()
    if launcher != 0:
        sys.exit("could not run %s" % argv[0])
    with open(report) as f:
        code, wall, cpu, rss, _, sys_cpu = f.read().split()
    return int(code), float(wall), float(cpu), int(rss), float(sys_cpu)


class Checker:
    def __init__(self, data):
        with open(os.path.join(data, "expected.json")) as f:
            self.m = json.load(f)

    def check(self, book_path, n):
        """None when the book is exactly the N expected chapters in order, else what is wrong."""
        if not os.path.exists(book_path):
            return "no book file"
        with open(book_path, "rb") as f:
            book = f.read()
        want_len, want_hash = self.m["books"][str(n)]
        if len(book) == want_len and hashlib.sha256(book).hexdigest() == want_hash:
            return None
        at = 0
        for i, (length, digest) in enumerate(self.m["chunks"][:n], 1):
            piece = book[at:at + length + 2]
            if len(piece) != length + 2 or hashlib.sha256(piece[:length]).hexdigest() != digest or piece[length:] != b"\n\n":
                return "chapter %d differs (book %d bytes, expected %d); it starts %r" % (
                    i, len(book), want_len, piece[:80].decode("utf-8", "replace"))
            at += length + 2
        return "%d bytes after the last chapter" % (len(book) - at)


def run_mjf(args, checker, binary, url, n, tag):
    wd = os.path.join(args.work, "run-" + tag)
    shutil.rmtree(wd, ignore_errors=True)
    os.makedirs(wd)
    env = dict(os.environ)
    if args.cacert:
        env["SSL_CERT_FILE"] = args.cacert
    log = os.path.join(args.work, "mjf-" + tag + ".log")
    rc, wall, cpu, rss, sys_cpu = timed([binary, "-t", str(args.threads), url], b"n\n", cwd=wd, env=env, stdout=log)
    if rc != 0:
        sys.exit("%s %s: exit status %d; its output is in %s" % (binary, url, rc, log))
    problem = checker.check(os.path.join(wd, checker.m["title"] + ".txt"), n)
    if problem:
        sys.exit("%s %s: wrong book: %s (kept in %s)" % (binary, url, problem, wd))
    shutil.rmtree(wd)
    os.remove(log)
    return wall, cpu, rss, sys_cpu


def curl_config(args, base, url_list, tag):
    path = os.path.join(args.work, "curl-" + tag + ".cfg")
    with open(url_list) as src, open(path, "w") as cfg:
        for line in src:
            cfg.write('url = "%s%s"\noutput = "/dev/null"\n' % (base, line.strip()))
    return path


def run_curl(args, cfg, n, secure):
    argv = ["curl", "--parallel", "--parallel-max", str(args.threads), "--no-progress-meter",
            "--write-out", "%{http_code}\\n", "--config", cfg]
    if secure:
        argv += ["--cacert", args.cacert]
    log = cfg + ".out"
    rc, wall, cpu, rss, sys_cpu = timed(argv, stdout=log, stderr=log + ".err")
    with open(log) as f:
        codes = f.read().split()
    if rc != 0 or len(codes) != n + 1 or any(c != "200" for c in codes):
        sys.exit("curl: exit status %d, %d answers of %d were 200 (%s, %s.err)" % (
            rc, codes.count("200"), n + 1, log, log))
    return wall, cpu, rss, sys_cpu


def median(xs):
    return statistics.median(xs)


def scenario(args, checker, name, base, book, n, reps):
    url = "%s/book/%s/index-%d.html" % (base, book, n)
    cfg = curl_config(args, base, os.path.join(args.data, "urls", "%s-%d.txt" % (book, n)), name)
    secure = base.startswith("https:")
    run = {"mjf": lambda i: run_mjf(args, checker, args.mjf, url, n, "%s-%d" % (name, i))}
    for other, binary in args.others:
        run[other] = lambda i, other=other, binary=binary: run_mjf(args, checker, binary, url, n,
                                                                    "%s-%s-%d" % (name, other, i))
    run["curl"] = lambda i: run_curl(args, cfg, n, secure)
    tools = list(run)
    results = {tool: [] for tool in tools}
    for tool in tools:
        run[tool](-1)
    for i in range(reps):
        # Each tool goes first in turn, so that none always follows the same one.
        k = i % len(tools)
        for tool in tools[k:] + tools[:k]:
            results[tool].append(run[tool](i))
    os.remove(cfg)
    row = {"name": name, "n": n, "reps": reps, "tools": tools, "book": book}
    for tool, rs in results.items():
        row[tool] = {
            "wall": median([r[0] for r in rs]),
            "cpu": median([r[1] for r in rs]),
            "rss": max(r[2] for r in rs) / 1024,
            "sys": median([r[3] for r in rs]),
            "walls": [round(r[0], 3) for r in rs],
        }
    for tool in tools:
        if tool != "curl":
            row[tool]["wall_ratio"] = row[tool]["wall"] / row["curl"]["wall"]
            row[tool]["cpu_ratio"] = row[tool]["cpu"] / row["curl"]["cpu"]
    row["wall_ratio"] = row["mjf"]["wall_ratio"]
    row["cpu_ratio"] = row["mjf"]["cpu_ratio"]
    return row


def print_table(rows, out):
    head = ("| scenario | chapters | tool | wall s (median) | CPU s (user+sys) | peak RSS MiB | pages/s "
            "| wall ÷ curl | CPU ÷ curl |")
    print(head, file=out)
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|", file=out)
    for r in rows:
        for tool in r["tools"]:
            t = r[tool]
            ratios = ("%.2f" % t["wall_ratio"], "%.2f" % t["cpu_ratio"]) if tool != "curl" else ("", "")
            print("| %s | %d | %s | %.3f | %.3f | %.1f | %.0f | %s | %s |" % (
                r["name"], r["n"], tool, t["wall"], t["cpu"], t["rss"], r["n"] / t["wall"], *ratios), file=out)


def chapter_cost(args, book, n):
    """One thread's cost of a whole chapter (parse, select, serialise, clean), in µs a page, from bench_stages
    over the book's pages already in memory; None without the step timer."""
    if not args.stages or not os.path.exists(args.stages):
        return None
    key = (book, n)
    if key not in CHAPTER_COSTS:
        charset = "utf8" if book == "2" else "gbk"
        out = subprocess.run([args.stages, os.path.join(args.data, "site", "book", book), str(n), charset, "3"],
                             capture_output=True, text=True).stdout
        cost = None
        for line in out.splitlines():
            if line.strip().startswith("whole chapter"):
                cost = float(line.split()[2])
        CHAPTER_COSTS[key] = cost
    return CHAPTER_COSTS[key]


CHAPTER_COSTS = {}


def print_per_page(args, rows, out):
    """CPU a page, against the floor: curl's CPU a page for the same fetches plus one thread's whole-chapter
    cost; and how much of mjf's CPU the kernel spends."""
    print("\n| per page | tool | CPU µs/page | kernel share | floor µs/page (curl + whole chapter) | CPU ÷ floor |",
          file=out)
    print("|---|---|---:|---:|---:|---:|", file=out)
    for r in rows:
        curl = 1e6 * r["curl"]["cpu"] / r["n"]
        chapter = chapter_cost(args, r.get("book", "1"), r["n"])
        floor = curl + chapter if chapter is not None else None
        for tool in r["tools"]:
            t = r[tool]
            pp = 1e6 * t["cpu"] / r["n"]
            share = t["sys"] / t["cpu"] if t["cpu"] else 0
            floor_text = "%.0f" % floor if floor is not None and tool != "curl" else ""
            ratio = "%.2f" % (pp / floor) if floor and tool != "curl" else ""
            print("| %s | %s | %.0f | %.0f %% | %s | %s |" % (r["name"], tool, pp, 100 * share, floor_text, ratio), file=out)


def print_scaling(rows, out):
    # The HTTP/1.1 GBK book at its other sizes; h1-gbk is the same book at 2,000 chapters.
    rows = sorted((r for r in rows if r["name"].startswith("scale") or r["name"] == "h1-gbk"), key=lambda r: r["n"])
    if len(rows) < 2:
        return
    first = rows[0]
    print("\n| scaling (nginx HTTP/1.1, GBK) | chapters | mjf ms/page | curl ms/page | mjf peak RSS MiB "
          "| ms/page vs %d | RSS vs %d |" % (first["n"], first["n"]), file=out)
    print("|---|---:|---:|---:|---:|---:|---:|", file=out)
    base_pp = first["mjf"]["wall"] / first["n"]
    for r in rows:
        pp = r["mjf"]["wall"] / r["n"]
        print("| %s | %d | %.3f | %.3f | %.1f | %.2f | %.2f |" % (
            r["name"], r["n"], 1000 * pp, 1000 * r["curl"]["wall"] / r["n"], r["mjf"]["rss"],
            pp / base_pp, r["mjf"]["rss"] / first["mjf"]["rss"]), file=out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mjf", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--cacert")
    ap.add_argument("--rusage", required=True, help="the launcher built from bench/rusage.c")
    ap.add_argument("--threads", type=int, default=16)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--json", help="also write the rows here")
    ap.add_argument("--stages", help="the step timer (bench_stages), for the per-page floor")
    ap.add_argument("--also", action="append", default=[], metavar="NAME=BINARY",
                    help="another mjf binary to time alongside, such as a build of an earlier commit")
    ap.add_argument("scenarios", nargs="+", metavar="NAME=BASE,BOOK,CHAPTERS[,REPS]")
    args = ap.parse_args()
    args.others = [tuple(a.split("=", 1)) for a in args.also]
    global RUSAGE, RUSAGE_DIR
    RUSAGE, RUSAGE_DIR = args.rusage, args.work
    checker = Checker(args.data)
    rows = []
    for item in args.scenarios:
        name, _, rest = item.partition("=")
        parts = rest.split(",")
        reps = int(parts[3]) if len(parts) > 3 else args.reps
        started = time.monotonic()
        row = scenario(args, checker, name, parts[0], parts[1], int(parts[2]), reps)
        print("%-14s %5d chapters: mjf %.3f s, curl %.3f s, wall ratio %.2f, CPU ratio %.2f, mjf RSS %.1f MiB (%.0f s)"
              % (name, row["n"], row["mjf"]["wall"], row["curl"]["wall"], row["wall_ratio"], row["cpu_ratio"],
                 row["mjf"]["rss"], time.monotonic() - started), file=sys.stderr, flush=True)
        rows.append(row)
    print()
    print_table(rows, sys.stdout)
    print_per_page(args, rows, sys.stdout)
    print_scaling(rows, sys.stdout)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
