#!/usr/bin/env python3
"""Three measurements beside the main table, each a ratio or a bound checked in the same run:

  retries   2,000 chapters of which 5 % answer 500 twice before the page: the wall time is at most the
            pauses of one chapter (2 x 5 s) plus twice the clean run against the same server
  script    the 2,000-chapter GBK book with a one-line chapter.script, a regex replace, against the same
            run without it. On the server that holds every answer 50 ms, as a reader's site would: wall
            time at most 1.02 x. On nginx, at -t 16 and at -t 1: what a script run costs a page in CPU
            (mjf and its script helpers, which it waits for), printed without a bound. Two scripts: an ad
            filter that finds nothing to take out (the page is read as it was), and a replace on every
            page that leaves the book as it was (the content is read again)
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
    code, wall, cpu, rss, _ = bench.timed([args.mjf, "-t", str(args.threads), url], b"n\n", cwd=wd,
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


def alternated(args, checker, url, configs, threads, reps, tag):
    """Median wall and CPU of each config over `reps` runs that alternate which goes first, after a warm-up."""
    saved, args.threads = args.threads, threads
    try:
        for name in configs:
            checked(args, checker, url, configs[name], "%s-%s-warm" % (tag, name.replace(" ", "-")))
        walls = {name: [] for name in configs}
        cpus = {name: [] for name in configs}
        names = list(configs)
        for i in range(reps):
            k = i % len(names)
            for name in names[k:] + names[:k]:
                wall, cpu, _ = checked(args, checker, url, configs[name], "%s-%s-%d" % (tag, name.replace(" ", "-"), i))
                walls[name].append(wall)
                cpus[name].append(cpu)
        return ({n: statistics.median(v) for n, v in walls.items()}, {n: statistics.median(v) for n, v in cpus.items()})
    finally:
        args.threads = saved


def script(args, checker):
    rows = []
    # What a reader feels: the site's pauses, not the script, set the time.
    slow = {"plain": None, "ad filter": SCRIPTS["ad filter"]}
    wall, _ = alternated(args, checker, args.slow + "/book/1/index-2000.html", slow, args.threads, args.reps, "slow")
    ratio = wall["ad filter"] / wall["plain"]
    rows.append("| script | 2,000 GBK chapters from the 50 ms server, -t %d, a one-line chapter.script (ad filter) | "
                "wall %.2f s; without it %.2f s (%.3f x) | at most 1.02 x | %s |"
                % (args.threads, wall["ad filter"], wall["plain"], ratio, "yes" if ratio <= 1.02 else "NO"))
    # What a run costs a page, from the CPU of mjf and of the helpers it waited for.
    local = {"plain": None, **SCRIPTS}
    for threads in (args.threads, 1):
        _, cpu = alternated(args, checker, args.h1 + "/book/1/index-2000.html", local, threads, args.reps, "t%d" % threads)
        for name in SCRIPTS:
            rows.append("| script | 2,000 GBK chapters from nginx, -t %d, a one-line chapter.script (%s) | CPU %.2f s; "
                        "without it %.2f s: %.0f us a page | none | |"
                        % (threads, name, cpu[name], cpu["plain"], (cpu[name] - cpu["plain"]) * 1e6 / 2000))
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
    ap.add_argument("--slow", required=True, help="the base URL of the server that holds every answer 50 ms")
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
