"""Proxy checking on loopback: quarrix-harvest --check-list over a shuffled list of 10,000
127.x addresses, 500 of them live HTTP proxies (check_proxies.py), 2,000 silent listeners
that take the connection and never answer, the rest closed ports, through the project's own
judge (quarrix-harvest --judge-server 0, its key in the run's own folder).

The silent ones set the pace: each holds one of the --check-jobs slots for the whole
--check-timeout, so the ideal is ceil(silent / jobs) x timeout; the live and closed ones add
next to nothing. The hardened case checks the same list with --judge-key (signed answers),
--confirm 1 (a second request on a new connection) and --integrity (the judge's page through
each live proxy): more work for the live ones only, so the same ideal and the same goal.
Every run must print exactly the live ones, in list order. Peak memory is
the child's largest resident set from wait4 (this parent stays small, for a child's figure
starts at its parent's as it was at the fork; the floor is shown). The live share alone gives
attempts per second, against curl -x over the same proxies one after another.

Usage: check_compare.py BUILD_DIR [--live N] [--silent M] [--total T] [--check-jobs J]
                        [--timeout S] [--runs R] [--peer-runs P] [--budget S]"""
import argparse
import math
import os
import random
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchtools import closed_addresses, start, start_judge, started, stop, timed

here = os.path.dirname(os.path.abspath(__file__))
MEMORY_GOAL_MIB, RATIO_GOAL = 200, 1.5


def ended(signum, _):
    # The first signal ends the run; later ones must not cut the cleaning up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.exit(128 + signum)


def run_child(cmd, out_path, err_path, limit):
    """Runs cmd once; returns wall seconds, peak resident MiB and the exit code (None when it
    was killed at the limit)."""
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        begin = time.perf_counter()
        process = start(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        killed = []
        watchdog = threading.Timer(limit, lambda: (killed.append(1), process.kill()))
        watchdog.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            watchdog.cancel()
        wall = time.perf_counter() - begin
    process.returncode = os.waitstatus_to_exitcode(status)
    started.remove(process)
    return wall, usage.ru_maxrss / 1024, None if killed else process.returncode


def start_targets(live, silent, work):
    """check_proxies.py serve: returns the process and the live and silent addresses."""
    process = start([sys.executable, os.path.join(here, "check_proxies.py"), "serve",
                     "--live", str(live), "--silent", str(silent)],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=open(os.path.join(work, "proxies.err"), "wb"), text=True)
    watchdog = threading.Timer(60, process.kill)  # a hung start ends the read below
    watchdog.start()
    addresses = {"live": [], "silent": []}
    try:
        for line in process.stdout:
            if line == "ready\n":
                break
            kind, address = line.split()
            addresses[kind].append(address)
        else:
            sys.exit("check_proxies.py serve ended before it was ready:\n"
                     + open(os.path.join(work, "proxies.err")).read())
    finally:
        watchdog.cancel()
    return process, addresses["live"], addresses["silent"]


def verdict(printed, expected, kinds):
    """How the printed list compares with the live ones in list order."""
    if printed == expected:
        return f"{len(printed)} of {len(expected)}, in order", True
    live = set(expected)
    wrong = [a for a in printed if a not in live]
    found = [a for a in printed if a in live]
    missing = len(live - set(found))
    order = "in order" if found == [a for a in expected if a in set(found)] else "OUT OF ORDER"
    extra = f", {len(wrong)} WRONG ({', '.join(sorted({kinds.get(a, '?') for a in wrong}))})" \
        if wrong else ""
    dup = ", duplicates" if len(found) != len(set(found)) else ""
    return f"{len(set(found))} of {len(expected)}, {missing} missed{extra}{dup}, {order}", False


def main():
    parser = argparse.ArgumentParser(description="quarrix-harvest --check-list on loopback")
    parser.add_argument("build")
    parser.add_argument("--total", type=int, default=10000, help="addresses in the list")
    parser.add_argument("--live", type=int, default=500, help="live proxies among them")
    parser.add_argument("--silent", type=int, default=2000, help="silent listeners among them")
    parser.add_argument("--check-jobs", type=int, default=256)
    parser.add_argument("--timeout", type=float, default=1.0, help="--check-timeout, seconds")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--peer-runs", type=int, default=3, help="runs of the curl loop")
    parser.add_argument("--budget", type=float, default=170,
                        help="seconds for everything; runs that would not fit are left out")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    closed_count = args.total - args.live - args.silent
    if closed_count < 0:
        parser.error("--live and --silent add up to more than --total")
    harvest = os.path.join(args.build, "cli", "quarrix-harvest")
    if not os.access(harvest, os.X_OK):
        sys.exit(f"no {harvest}")
    usage = subprocess.run([harvest, "--help"], capture_output=True, text=True, timeout=10).stdout
    if "--check-list" not in usage or "--judge-server" not in usage:
        sys.exit(f"{harvest} has no --check-list or --judge-server: build it anew")
    began = time.monotonic()
    left = lambda: args.budget - (time.monotonic() - began)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="quarrix-check-")
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGINT, ended)
    try:
        targets, live, silent = start_targets(args.live, args.silent, work)
        judge, url, key = start_judge(harvest, work)
        closed = closed_addresses(closed_count, set(live) | set(silent), rng)
        kinds = {a: "live" for a in live}
        kinds.update({a: "silent" for a in silent})
        kinds.update({a: "closed" for a in closed})
        everything = live + silent + closed
        rng.shuffle(everything)
        expected = [a for a in everything if kinds[a] == "live"]
        full_list, live_list = os.path.join(work, "all.txt"), os.path.join(work, "live.txt")
        with open(full_list, "w") as f:
            f.writelines(a + "\n" for a in everything)
        with open(live_list, "w") as f:
            f.writelines(a + "\n" for a in expected)

        # One request by hand first, so that a broken judge or proxy shows as that.
        sanity = subprocess.run(["curl", "-x", f"http://{live[0]}", "-s", "--max-time", "2",
                                 url + "?sanity"], capture_output=True, text=True, timeout=10)
        if (f"REMOTE_ADDR = {live[0].split(':')[0]}" not in sanity.stdout
                or "JUDGE_SIGNATURE = " not in sanity.stdout):
            sys.exit(f"the judge did not answer through {live[0]} (curl exit "
                     f"{sanity.returncode}):\n{sanity.stdout[:2000]}")

        check = lambda path, extra=(): [harvest, "--check-list", path, "--judge", url,
                                        "--protocols", "http", "--check-private", "--check-jobs",
                                        str(args.check_jobs), "--check-timeout",
                                        f"{args.timeout:g}", *extra, "-q"]
        hardened = ("--judge-key", key, "--confirm", "1", "--integrity")
        # Under a key one digit off the judge's answers are not signed right, and the check
        # refuses the judge before any proxy: the key is read and used, not taken on trust.
        with open(key) as f:
            text = f.read().strip()
        wrong = os.path.join(work, "wrong.key")
        with open(os.open(wrong, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write(("1" if text[0] != "1" else "2") + text[1:] + "\n")
        unsigned = subprocess.run(check(live_list, ("--judge-key", wrong)), capture_output=True,
                                  text=True, timeout=30)
        if (unsigned.returncode != 2 or unsigned.stdout
                or "not signed with this key" not in unsigned.stderr):
            sys.exit(f"under a wrong key: exit {unsigned.returncode} (2 expected), "
                     f"{len(unsigned.stdout.splitlines())} live (none expected):\n"
                     f"{unsigned.stderr[-1500:]}")
        ideal = math.ceil(args.silent / args.check_jobs) * args.timeout
        floor = run_child(["/bin/true"], os.devnull, os.devnull, 10)[1]
        out_path, err_path = os.path.join(work, "out.txt"), os.path.join(work, "err.txt")
        results = {"full": [], "hardened": [], "live": []}
        notes = []
        for run in range(args.runs):
            # Interleaved, so that both see the same load on a shared machine.
            for case, path, extra, limit in (("full", full_list, (), ideal * 3 + 10),
                                             ("hardened", full_list, hardened, ideal * 3 + 10),
                                             ("live", live_list, (), 30)):
                if left() < min(limit, 2 * (statistics.median(
                        [r[0] for r in results[case]]) if results[case] else limit)):
                    notes.append(f"{case}: run {run + 1} and later left out (--budget)")
                    continue
                wall, peak, code = run_child(check(path, extra), out_path, err_path,
                                             min(limit, left()))
                with open(out_path) as f:
                    printed = f.read().splitlines()
                found, right = verdict(printed, expected, kinds)
                if code != 0:
                    err = open(err_path, errors="replace").read()[-1500:]
                    notes.append(f"{case} run {run + 1}: "
                                 + ("killed at the limit" if code is None else f"exit {code}")
                                 + (f"; stderr:\n{err}" if err else ""))
                results[case].append((wall, peak, found, right and code == 0))

        # The peer: curl through each live proxy, one after another. Its answers are counted.
        codes = os.path.join(work, "curl-codes.txt")
        loop = (f"while read p; do curl -x http://$p -s -o /dev/null --max-time {args.timeout:g} "
                f"-w '%{{http_code}}\\n' {shlex.quote(url)} || true; done "
                f"< {shlex.quote(live_list)} > {shlex.quote(codes)}")
        peer, with_200 = None, None
        if args.peer_runs and left() > 20:
            limit = int(min((left() - 5) / args.peer_runs, 100))
            try:
                peer = timed(f"timeout {limit} bash -c {shlex.quote(loop)}", runs=args.peer_runs)
                with open(codes) as f:
                    with_200 = sum(1 for line in f if line.strip() == "200")
            except subprocess.CalledProcessError:
                notes.append(f"curl loop: a run did not end within {limit} s")
        else:
            notes.append("curl loop left out (--budget)")
    finally:
        for process in reversed(started):
            stop(process)
        try:
            proxies_report = open(os.path.join(work, "proxies.err")).read().strip()
        except OSError:
            proxies_report = ""
        shutil.rmtree(work, ignore_errors=True)

    def row(case, walls, ideal_s, peak, found, per_s, goal):
        median = f"{statistics.median(walls):.2f}" if walls else "-"
        ratio = f"{statistics.median(walls) / ideal_s:.2f}x" if walls and ideal_s else "-"
        ideal_text = f"{ideal_s:g}" if ideal_s else "-"
        print(f"| {case:60} | {median:>8} | {ideal_text:>7} | {ratio:>8} | {peak:>8} | "
              f"{found:36} | {per_s:>10} | {goal:28} |")

    print(f"| {'case':60} | {'median s':>8} | {'ideal s':>7} | {'vs ideal':>8} | "
          f"{'peak MiB':>8} | {'live found':36} | {'attempts/s':>10} | {'against goal':28} |")
    print(f"|{'-' * 62}|{'-' * 10}|{'-' * 9}|{'-' * 10}|{'-' * 10}|{'-' * 38}|{'-' * 12}|"
          f"{'-' * 30}|")
    all_right = True
    live_median = None
    for case, label, count in (
            ("full", f"--check-list: {args.total:,} ({args.live} live, {args.silent:,} silent, "
                     f"{closed_count:,} closed)", args.total),
            ("hardened", "the same, --judge-key K --confirm 1 --integrity", args.total),
            ("live", f"--check-list: the {args.live} live alone", args.live)):
        rs = results[case]
        if not rs:
            row(label, [], None, "-", "not run", "-", "-")
            continue
        walls = [r[0] for r in rs]
        peak = max(r[1] for r in rs)
        right = all(r[3] for r in rs)
        all_right = all_right and right
        found = rs[0][2] if len({r[2] for r in rs}) == 1 else "runs differ: " + "; ".join(
            r[2] for r in rs)
        median = statistics.median(walls)
        # At the floor the figure is the parent's, and the child's own peak is no more than it.
        peak_text = f"{peak:.0f}" if peak > floor + 0.5 else f"<= {floor:.0f}"
        if case in ("full", "hardened"):
            ok = right and median <= RATIO_GOAL * ideal and peak < MEMORY_GOAL_MIB
            goal = (f"<= {RATIO_GOAL}x, < {MEMORY_GOAL_MIB} MiB: " + ("yes" if ok else "NO"))
            row(label, walls, ideal, peak_text, found, f"{count / median:.0f}", goal)
        else:
            live_median = median
            goal = (f"{peer[0] / median:.1f}x curl's rate" if peer else "-")
            row(label, walls, None, peak_text, found, f"{count / median:.0f}", goal)
    if peer:
        peer_found = (f"{with_200} of {args.live} (200s, last run)" if with_200 is not None
                      else "-")
        row(f"curl -x, one after another (median of {args.peer_runs})", [peer[0]], None, "-",
            peer_found, f"{args.live / peer[0]:.0f}", "the peer")
    print(f"ideal: ceil({args.silent} silent / {args.check_jobs} jobs) x {args.timeout:g} s; "
          f"peak floor (/bin/true from this parent): {floor:.0f} MiB")
    for case in ("full", "hardened", "live"):
        if results[case]:
            print(f"{case} runs, s: " + " ".join(f"{r[0]:.2f}" for r in results[case]))
    print("command: " + shlex.join(check("LIST")))
    print("hardened: " + shlex.join(check("LIST", hardened)).replace(key, "K"))
    if proxies_report:
        print("proxies' counters: " + proxies_report.splitlines()[-1])
    for note in notes:
        print("note: " + note)
    if not all_right:
        sys.exit("wrong finds or a failed run (see the table)")


if __name__ == "__main__":
    main()
