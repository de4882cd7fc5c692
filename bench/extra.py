#!/usr/bin/env python3
"""Three measurements beside the main table, each a ratio or a bound checked in the same run:

  retries   2,000 chapters of which 5 % answer 500 twice before the page: the wall time is at most the
            pauses of one chapter (2 x 5 s) plus twice the clean run against the same server
  script    the 2,000-chapter GBK book with a one-line chapter.script, a regex replace: at most 1.15 x the
            CPU of the same run without it. Two of them: an ad filter that finds nothing to take out (the
            page is read as it was), and a replace on every page that leaves the book as it was (the
            content is read again)
  links     a catalogue of 20 pages x 10,000 links (200,000 chapter links) read whole: peak memory at
            most 96 MiB; its chapters do not exist, so the run ends early once the list is built

Servers: nginx (HTTP/1.1) is started by scripts/bench; the retries server is started here, one per run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

import run as bench

SCRIPTS = {
    "ad filter": "chapter:\n  script: \"html = html.replace(/一秒记住[^<]*<br\\\\s*\\\\/?>/g, '')\"\n",
    "every page": "chapter:\n  script: \"html = html.replace(/readx\\\\(\\\\)/g, 'readx( )')\"\n",
}
LINKS_CONFIG = "book:\n  pages: '#pages option'\n"


def mjf(args, url, config, tag):
    """One run in a fresh directory with `config` as mjf.yml (none: the defaults); (status, wall, cpu, rss KiB, dir)."""
    wd = os.path.join(args.work, "extra-" + tag)
    shutil.rmtree(wd, ignore_errors=True)
    os.makedirs(wd)
    if config is not None:
        with open(os.path.join(wd, "mjf.yml"), "w") as f:
            f.write(config)
    log = os.path.join(wd, "out.log")
    code, wall, cpu, rss = bench.timed([args.mjf, "-t", str(args.threads), url], b"n\n", cwd=wd,
                                       stdout=log, stderr=os.path.join(wd, "err.log"))
    return code, wall, cpu, rss, wd


def checked(args, checker, url, config, tag, n=2000):
    code, wall, cpu, rss, wd = mjf(args, url, config, tag)
    if code != 0:
        sys.exit("%s: mjf ended with %d; its output is in %s" % (tag, code, wd))
    problem = checker.check(os.path.join(wd, checker.m["title"] + ".txt"), n)
    if problem:
        sys.exit("%s: wrong book: %s (kept in %s)" % (tag, problem, wd))
    shutil.rmtree(wd)
    return wall, cpu, rss


def serve(args, *extra):
    proc = subprocess.Popen([sys.executable, args.slow_server, "--root", os.path.join(args.data, "site"),
                             "--delay-ms", "0", "--lifetime", "600", *extra], stdout=subprocess.PIPE)
    port = int(proc.stdout.readline())
    return proc, "http://127.0.0.1:%d" % port


def retries(args, checker):
    walls = {}
    for name, extra in (("clean", ()), ("retries", ("--fail-every", "20", "--fail-times", "2"))):
        proc, base = serve(args, *extra)
        try:
            walls[name] = checked(args, checker, base + "/book/1/index-2000.html", None, name)[0]
        finally:
            proc.terminate()
            proc.wait()
    bound = 2 * 5 + 2 * walls["clean"]
    return ("| retries | 2,000 chapters, 100 of them answering 500 twice | wall %.1f s; clean run %.1f s | "
            "at most %.1f s | %s |" % (walls["retries"], walls["clean"], bound, "yes" if walls["retries"] <= bound else "NO"))


def script(args, checker):
    url = args.h1 + "/book/1/index-2000.html"
    configs = {"plain": None, **SCRIPTS}
    cpu = {name: [] for name in configs}
    for name in configs:
        checked(args, checker, url, configs[name], name.replace(" ", "-") + "-warm")
    names = list(configs)
    for i in range(args.reps):
        k = i % len(names)
        for name in names[k:] + names[:k]:
            cpu[name].append(checked(args, checker, url, configs[name], "%s-%d" % (name.replace(" ", "-"), i))[1])
    plain = statistics.median(cpu["plain"])
    rows = []
    for name in SCRIPTS:
        ratio = statistics.median(cpu[name]) / plain
        rows.append("| script | 2,000 GBK chapters, a one-line chapter.script (%s) | CPU %.2f s; without it %.2f s (%.3f x) | "
                    "at most 1.15 x | %s |" % (name, statistics.median(cpu[name]), plain, ratio,
                                               "yes" if ratio <= 1.15 else "NO"))
    return "\n".join(rows)


def links(args):
    code, wall, cpu, rss, wd = mjf(args, args.h1 + "/book/3/links-1.html", LINKS_CONFIG, "links")
    with open(os.path.join(wd, "err.log"), encoding="utf-8", errors="replace") as f:
        err = f.read()
    if code != 2 or "章节链接的拼接方式" not in err:
        sys.exit("links: expected the early end of a list of missing chapters, got status %d; see %s" % (code, wd))
    shutil.rmtree(wd)
    mib = rss / 1024
    return ("| links | 20 catalogue pages x 10,000 links | peak RSS %.1f MiB (%.0f bytes a link) | at most 96 MiB | %s |"
            % (mib, rss * 1024 / 200000, "yes" if mib <= 96 else "NO"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mjf", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rusage", required=True)
    ap.add_argument("--h1", required=True, help="nginx's HTTP/1.1 base URL")
    ap.add_argument("--slow-server", required=True)
    ap.add_argument("--threads", type=int, default=16)
    ap.add_argument("--reps", type=int, default=3)
    args = ap.parse_args()
    bench.RUSAGE, bench.RUSAGE_DIR = args.rusage, args.work
    checker = bench.Checker(args.data)
    print("\n| measure | what | measured | bound | within |")
    print("|---|---|---|---|---|")
    for row in (retries(args, checker), script(args, checker), links(args)):
        print(row, flush=True)


if __name__ == "__main__":
    main()
