"""The pool, four ways. Recording alone: quarrix-pool-bench feeds 100,000 outcomes (25,000
finds, four protocols) through the pool's batches, against the same rows written as CSV to a
file, interleaved, median of 5. An export: a pool of 1,000,000 entries read with a filter
(--export --live --min-uptime 0.5 --format csv), median of 5, against sqlite3's own CSV of
the last-live rows (the command-line shell, that filter in SQL on the same columns). A check of
10,000 closed loopback ports (127.3.x) through the project's judge with and without --pool,
interleaved, median of R (a new pool each run, and one that holds them already). And --recheck of the pool's 10,000 entries against --check-list
over the same addresses, interleaved, median of R.

Usage: pool_compare.py BUILD_DIR [--outcomes N] [--entries M] [--closed C] [--runs R]"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchtools import closed_addresses, start_judge, started, stop

RECORD_GOAL, POOL_OVERHEAD_GOAL, EXPORT_GOAL_S, RECHECK_GOAL = 50_000, 1.10, 2.0, 1.10


def wall(cmd, **kwargs):
    """Seconds one run of cmd takes; it must succeed."""
    t = time.perf_counter()
    subprocess.run(cmd, check=True, **kwargs)
    return time.perf_counter() - t


def interleaved(runs, cases):
    """Each case's median wall over runs, the cases taking turns."""
    walls = {name: [] for name in cases}
    for _ in range(runs):
        for name, run in cases.items():
            walls[name].append(run())
    return {name: statistics.median(w) for name, w in walls.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--outcomes", type=int, default=100_000)
    parser.add_argument("--entries", type=int, default=1_000_000)
    parser.add_argument("--closed", type=int, default=10_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    harvest = os.path.join(args.build, "cli", "quarrix-harvest")
    tool = os.path.join(args.build, "bench", "quarrix-pool-bench")
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        sys.exit("sqlite3 (the command-line shell) is needed: make deps")
    work = tempfile.mkdtemp(prefix="quarrix-pool-bench-")
    failed = []
    try:
        # Recording alone.
        rec = json.loads(subprocess.run([tool, "record", str(args.outcomes), "5", work],
                                        check=True, capture_output=True, text=True).stdout)
        print(f"| recording {rec['outcomes']:,} outcomes | seconds | outcomes/s |")
        print("|---|---|---|")
        print(f"| pool (batches of one transaction) | {rec['pool_s']:.3f} | "
              f"{rec['pool_per_s']:,.0f} |")
        print(f"| CSV to a file | {rec['csv_s']:.3f} | {rec['csv_per_s']:,.0f} |")
        print(f"pool / CSV: {rec['pool_s'] / rec['csv_s']:.2f}x; goal at least "
              f"{RECORD_GOAL:,}/s: {'met' if rec['pool_per_s'] >= RECORD_GOAL else 'MISSED'}")
        if rec["pool_per_s"] < RECORD_GOAL:
            failed.append("recording")

        # An export of a large pool.
        big = os.path.join(work, "big.db")
        fill_s = wall([tool, "fill", big, str(args.entries)])
        out = os.path.join(work, "export.csv")
        export = [harvest, "--export", "--pool", big, "--live", "--min-uptime", "0.5",
                  "--format", "csv"]
        # Near the same rows from the shell, read and written by SQLite alone: those whose last
        # check was live (recent starts with 1), uptime not looked at.
        query = ("SELECT f.ip, f.port, e.protocol, e.first_seen, e.last_live, e.checks, "
                 "e.recent, e.anonymity, e.exit, e.country, e.asn FROM entries e "
                 "JOIN finds f ON f.id = e.find WHERE substr(e.recent, 1, 1) = '1'")
        peer_out = os.path.join(work, "peer.csv")
        medians = interleaved(args.runs, {
            "export": lambda: wall(export, stdout=open(out, "wb")),
            "sqlite3": lambda: wall([sqlite3, "-csv", big, query], stdout=open(peer_out, "wb")),
        })
        rows = sum(1 for _ in open(out)) - 1
        print()
        print(f"| export of {args.entries:,} entries (made in {fill_s:.1f} s), a filter | "
              f"median s | rows out |")
        print("|---|---|---|")
        print(f"| quarrix-harvest --export --live --min-uptime 0.5 --format csv | "
              f"{medians['export']:.3f} | {rows:,} |")
        print(f"| sqlite3 -csv, the last-live filter in SQL | {medians['sqlite3']:.3f} | "
              f"{sum(1 for _ in open(peer_out)):,} |")
        print(f"goal under {EXPORT_GOAL_S:g} s: "
              f"{'met' if medians['export'] < EXPORT_GOAL_S else 'MISSED'}")
        if medians["export"] >= EXPORT_GOAL_S or rows == 0:
            failed.append("export")
        os.remove(big)

        # Checks of closed ports, with and without the pool; then a re-check of them.
        judge, url, key = start_judge(harvest, work)
        rng = random.Random(20)
        closed = closed_addresses(args.closed, set(), rng)
        listed = os.path.join(work, "closed.txt")
        with open(listed, "w") as f:
            f.writelines(a + "\n" for a in closed)
        judged = ["--judge", url, "--judge-key", key, "--check-private", "--protocols", "http",
                  "-q"]
        check = [harvest, "--check-list", listed, *judged]
        pooled = os.path.join(work, "check.db")

        def with_pool():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(pooled + suffix):
                    os.remove(pooled + suffix)
            return wall(check + ["--pool", pooled], stdout=subprocess.DEVNULL)

        held = os.path.join(work, "held.db")
        subprocess.run(check + ["--pool", held], check=True, stdout=subprocess.DEVNULL)
        # A second pool that holds them already, as a timer's next run finds it.
        again_pool = os.path.join(work, "again.db")
        shutil.copy(held, again_pool)
        medians = interleaved(args.runs, {
            "plain": lambda: wall(check, stdout=subprocess.DEVNULL),
            "pool": with_pool,
            "held": lambda: wall(check + ["--pool", again_pool], stdout=subprocess.DEVNULL),
        })
        recheck = [harvest, "--recheck", "--pool", held, *judged]
        again = interleaved(args.runs, {
            "check-list": lambda: wall(check, stdout=subprocess.DEVNULL),
            "recheck": lambda: wall(recheck, stdout=subprocess.DEVNULL),
        })
        entries = subprocess.run([sqlite3, held, "SELECT count(*), sum(checks) FROM entries"],
                                 check=True, capture_output=True, text=True).stdout.strip()
        stop(judge)
        overhead = medians["pool"] / medians["plain"]
        ratio = again["recheck"] / again["check-list"]
        print()
        print(f"| {args.closed:,} closed loopback ports, http, through the judge | median s |")
        print("|---|---|")
        print(f"| --check-list | {medians['plain']:.3f} |")
        print(f"| --check-list --pool (a new pool each run) | {medians['pool']:.3f} |")
        print(f"| --check-list --pool (a pool that holds them, a run more each time) | "
              f"{medians['held']:.3f} |")
        print(f"| --check-list (again, beside the re-check) | {again['check-list']:.3f} |")
        print(f"| --recheck of the pool's entries | {again['recheck']:.3f} |")
        print(f"the pool adds {100 * (overhead - 1):+.1f}% (goal at most "
              f"{100 * (POOL_OVERHEAD_GOAL - 1):.0f}%): "
              f"{'met' if overhead <= POOL_OVERHEAD_GOAL else 'MISSED'} "
              f"({100 * (medians['held'] / medians['plain'] - 1):+.1f}% into one that holds "
              f"them); "
              f"--recheck / --check-list {ratio:.2f}x (goal at most {RECHECK_GOAL:g}x): "
              f"{'met' if ratio <= RECHECK_GOAL else 'MISSED'}; entries, checks held: {entries}")
        if not entries.startswith(f"{args.closed}|"):
            failed.append("re-check's entries")
    finally:
        for process in started:
            stop(process)
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        sys.exit("failed: " + ", ".join(failed))


if __name__ == "__main__":
    main()
