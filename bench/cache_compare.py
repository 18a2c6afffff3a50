"""The page cache (--cache DIR) against nginx on loopback: 200 plain-text lists of 2,000
addresses each, harvested through a sources file twice into a fresh cache, the second run
asking If-None-Match / If-Modified-Since of every list. Counted from nginx's access log: the
requests, 200s, 304s and bytes nginx sent in each run; from the report, the lines marked cached.
Both runs must print the lists' addresses exactly, and the second must cost at most 5% of the
first's bytes. Then 10 of the lists are rewritten and a third run must fetch exactly those 10
anew (200), take the other 190 from the cache (304) and print the new addresses.

Each configuration (one line at a time, --jobs 8): the pair of runs 5 times, a fresh cache
each time; wall seconds are medians, the counts must be the same every time.

Usage: cache_compare.py BUILD_DIR"""
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import time
import urllib.request

from benchtools import free_port, nginx_config, start, started, stop

LISTS, LINES, REPS, TOUCHED = 200, 2000, 5, 10
RATIO_GOAL = 0.05
RUN_LIMIT_S = 120
PROTOCOLS = ("http", "socks4", "socks5")
CONFIGS = (("one line at a time", []), ("--jobs 8", ["--jobs", "8"]))

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
harvest = os.path.join(build, "cli", "quarrix-harvest")
out = os.path.join(here, "out", "cache")
www = os.path.join(out, "www")
access_log = os.path.join(out, "access.log")
failures = []


def ended(signum, _):
    # The first signal ends the run; later ones must not cut the cleaning up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.exit(128 + signum)


def list_name(i):
    return f"l{i + 1:03d}.txt"


def addresses(rng):
    return [f"{rng.randint(1, 254)}.{rng.randint(0, 255)}.{rng.randint(0, 255)}."
            f"{rng.randint(1, 254)}:{rng.randint(1, 65535)}" for _ in range(LINES)]


def write_list(i, lines):
    with open(os.path.join(www, list_name(i)), "w") as f:
        f.write("".join(line + "\n" for line in lines))


def generate():
    """Writes the lists anew, dated an hour back: a rewrite later is dated now, so that its
    Last-Modified and ETag (nginx's is of the time and the size) both change."""
    os.makedirs(www, exist_ok=True)
    rng = random.Random(1)
    lists = [addresses(rng) for _ in range(LISTS)]
    old = time.time() - 3600
    for i, lines in enumerate(lists):
        write_list(i, lines)
        os.utime(os.path.join(www, list_name(i)), (old, old))
    return lists


def nginx(port):
    temp = os.path.join(out, "nginx")
    os.makedirs(temp, exist_ok=True)
    # The validators asked with are logged too: a 200 where a 304 was due shows why.
    log = ("    log_format bench '$status $bytes_sent $request_uri inm=\"$http_if_none_match\" "
           "ims=\"$http_if_modified_since\"';\n"
           f"    access_log {access_log} bench;\n")
    conf = nginx_config(temp, f"127.0.0.1:{port}", www, http=log, default_type="text/plain")
    return start(["nginx", "-p", temp, "-c", conf], stdin=subprocess.DEVNULL)


def log_lines():
    with open(access_log) as f:
        return f.read().splitlines()


def harvest_once(sources, cache, tag, extra):
    """One run; returns its wall seconds, its output, its report rows and the access log lines
    of its requests."""
    before = len(log_lines())
    finds, report = os.path.join(out, f"finds-{tag}.txt"), os.path.join(out, f"{tag}.tsv")
    cmd = [harvest, "--sources", sources, "--cache", cache, "--report", report, "-q", *extra]
    with open(finds, "wb") as stdout:
        begin = time.perf_counter()
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=RUN_LIMIT_S)
        wall = time.perf_counter() - begin
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: exit {done.returncode}\n{done.stderr.decode(errors='replace')}")
    # nginx logs a request once its answer is sent, which may be after the client has it.
    deadline = time.monotonic() + 2
    while len(log_lines()) < before + LISTS and time.monotonic() < deadline:
        time.sleep(0.01)
    with open(finds, "rb") as f:
        printed = f.read()
    with open(report) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    return wall, printed, rows, log_lines()[before:]


def tally(rows, requests):
    statuses = [r.split(" ", 2)[0] for r in requests]
    return {
        "requests": len(requests),
        "200": statuses.count("200"),
        "304": statuses.count("304"),
        "bytes": sum(int(r.split(" ", 2)[1]) for r in requests),
        "cached": sum(1 for r in rows if r[2] == "cached"),
        "failed": sum(1 for r in rows if r[2] == "failed"),
    }


def expected(lists):
    return "".join(line + "\n" for lines in lists for line in lines).encode()


def fail(what, requests=()):
    failures.append(what)
    print(f"FAILED: {what}")
    for r in list(requests)[:3]:
        print(f"    nginx: {r}")


def compare(port, name, extra, slug):
    lists = generate()
    sources = os.path.join(out, "sources.txt")
    with open(sources, "w") as f:
        f.write("# The bench's lists on loopback, a protocol word each in turn.\n")
        for i in range(LISTS):
            f.write(f"{PROTOCOLS[i % len(PROTOCOLS)]} text http://127.0.0.1:{port}/"
                    f"{list_name(i)}\n")
    want = expected(lists)
    cache = os.path.join(out, f"cache-{slug}")
    walls, counts, finds = {1: [], 2: []}, {1: [], 2: []}, {1: [], 2: []}
    ratios, same = [], True
    for rep in range(REPS):
        shutil.rmtree(cache, ignore_errors=True)
        sent, outputs = {}, {}
        for run in (1, 2):
            wall, printed, rows, requests = harvest_once(sources, cache, f"{slug}-r{run}", extra)
            c = tally(rows, requests)
            walls[run].append(wall)
            counts[run].append(c)
            lines = printed.count(b"\n")
            finds[run].append(lines)
            sent[run], outputs[run] = c["bytes"], printed
            if printed != want:
                fail(f"{name}, repetition {rep + 1}, run {run}: the finds are not the lists' "
                     f"addresses ({lines} lines printed, {LINES * LISTS} due)")
            if c["failed"]:
                fail(f"{name}, run {run}: {c['failed']} lines failed")
            due = (LISTS, 0) if run == 1 else (0, LISTS)
            if (c["200"], c["304"]) != due or c["requests"] != LISTS:
                fail(f"{name}, repetition {rep + 1}, run {run}: {c['requests']} requests, "
                     f"{c['200']} 200s, {c['304']} 304s ({due[0]} and {due[1]} due)",
                     [r for r in requests if not r.startswith(("200", "304")[run - 1])])
            if c["cached"] != due[1]:
                fail(f"{name}, run {run}: {c['cached']} lines reported cached ({due[1]} due)")
        ratios.append(sent[2] / sent[1] if sent[1] else float("inf"))
        if outputs[2] != outputs[1]:
            same = False
            fail(f"{name}, repetition {rep + 1}: run 2 printed other finds than run 1")

    # Run 3 on the cache the last run 2 left: some lists rewritten, the rest as they were.
    rng = random.Random(3)
    touched = sorted(rng.sample(range(LISTS), TOUCHED))
    for i in touched:
        lists[i] = addresses(rng)
        write_list(i, lists[i])
    wall3, printed, rows, requests = harvest_once(sources, cache, f"{slug}-r3", extra)
    c3 = tally(rows, requests)
    names = {"/" + list_name(i) for i in touched}
    refetched = {r.split(" ", 3)[2] for r in requests if r.startswith("200 ")}
    reported = {"/" + r[1].rsplit("/", 1)[-1] for r in rows if r[2] == "ok"}
    run3_ok = (refetched == names and c3["304"] == LISTS - TOUCHED and c3["requests"] == LISTS
               and reported == names and c3["cached"] == LISTS - TOUCHED
               and printed == expected(lists))
    if not run3_ok:
        fail(f"{name}, run 3: 200s for {sorted(refetched)[:12]}, {c3['304']} 304s, report ok "
             f"for {sorted(reported)[:12]}; rewritten "
             f"{sorted(names)}; finds {'as due' if printed == expected(lists) else 'WRONG'}",
             [r for r in requests if r.split(" ", 3)[2] not in names and not r.startswith("304")])

    def cell(run, key):
        seen = sorted({c[key] for c in counts[run]})
        return str(seen[0]) if len(seen) == 1 else f"{seen[0]}..{seen[-1]}"

    def row(label, req, ok, nm, sent, cached, printed_lines, wall):
        print(f"| {label:28} | {req:>8} | {ok:>5} | {nm:>5} | {sent:>14} | {cached:>6} | "
              f"{printed_lines:>7} | {wall:>6} |")

    print(f"{name}, {LISTS} lists of {LINES} addresses, median of {REPS} (fresh cache each):")
    row("run", "requests", "200s", "304s", "bytes by nginx", "cached", "finds", "wall s")
    print(f"|{'-' * 30}|{'-' * 10}|{'-' * 7}|{'-' * 7}|{'-' * 16}|{'-' * 8}|{'-' * 9}|{'-' * 8}|")
    for run, label in ((1, "1: empty cache"), (2, "2: lists unchanged")):
        sent = statistics.median(c["bytes"] for c in counts[run])
        printed_lines = sorted(set(finds[run]))
        row(label, cell(run, "requests"), cell(run, "200"), cell(run, "304"), f"{sent:,.0f}",
            cell(run, "cached"), ",".join(str(n) for n in printed_lines),
            f"{statistics.median(walls[run]):.3f}")
    row(f"3: {TOUCHED} lists rewritten (once)", c3["requests"], c3["200"], c3["304"],
        f"{c3['bytes']:,}", c3["cached"], printed.count(b"\n"), f"{wall3:.3f}")
    worst = max(ratios)
    print(f"bytes run 2 / run 1: median {statistics.median(ratios):.2%}, worst {worst:.2%} "
          f"(goal <= {RATIO_GOAL:.0%}: {'yes' if worst <= RATIO_GOAL else 'NO'}); "
          f"run 2 prints what run 1 printed: "
          f"{'yes' if same else 'NO'}; "
          f"run 3 refetched exactly the {TOUCHED} rewritten: {'yes' if run3_ok else 'NO'}")
    if worst > RATIO_GOAL:
        fail(f"{name}: run 2 cost {worst:.2%} of run 1's bytes (goal <= {RATIO_GOAL:.0%})")


def main():
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGINT, ended)
    if not os.access(harvest, os.X_OK):
        sys.exit(f"no {harvest}")
    if shutil.which("nginx") is None:
        sys.exit("no nginx: tools/deps.sh --bench installs it")
    os.makedirs(out, exist_ok=True)
    open(access_log, "w").close()
    generate()
    port = free_port()
    server = nginx(port)
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/{list_name(0)}", timeout=2).read()
                break
            except OSError:
                if server.poll() is not None:
                    sys.exit("nginx ended:\n" + open(os.path.join(out, "nginx", "error.log")).read())
                time.sleep(0.1)
        else:
            sys.exit("nginx did not answer within 10 s")
        for i, (name, extra) in enumerate(CONFIGS):
            if i:
                print()
            compare(port, name, extra, "jobs" if extra else "serial")
    finally:
        for process in list(started):
            stop(process)
    if failures:
        sys.exit(f"{len(failures)} checks failed (see above)")


main()
