"""Times quarrix-harvest --scan --unique against sort -u and awk '!seen[$0]++' on files of
finds, one a line, and takes each one's peak memory (the largest resident set, from wait4).

Every tool writes to a file. quarrix-harvest and awk keep the first of each find in order and
must print the same; sort -u prints them sorted and must print the same set. sort runs with
LC_ALL=C, its fastest. Prints median wall times and peak memory of RUNS runs.

This script stays small, reading files as streams: a child's peak resident set counts its
parent's as it was when the child was forked."""
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import time

RUNS = 3
harvest, files = sys.argv[1], sys.argv[2:]
out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")
env = dict(os.environ, LC_ALL="C")
awk = os.path.basename(os.path.realpath(shutil.which("awk")))

tools = [
    ("quarrix-harvest --scan --unique", [harvest, "--scan", "--unique"]),
    ("quarrix-harvest --scan --match=strict --unique",
     [harvest, "--scan", "--match=strict", "--unique"]),
    ("sort -u", ["sort", "-u"]),
    (f"awk '!seen[$0]++' ({awk})", ["awk", "!seen[$0]++"]),
]


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.digest()


def timed(cmd, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        process = subprocess.Popen(cmd, stdout=out, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{cmd} failed")
    return elapsed, usage.ru_maxrss / 1024  # KiB to MiB


print(f"| {'file':44} | {'tool':48} | {'median s':>8} | {'peak MiB':>8} | {'same finds':>10} |")
print(f"|{'-'*46}|{'-'*50}|{'-'*10}|{'-'*10}|{'-'*12}|")
for path in files:
    lines = sum(1 for _ in open(path, "rb"))
    results = []
    for index, (name, cmd) in enumerate(tools):
        out_path = os.path.join(out_dir, f"unique-{index}")
        runs = [timed(cmd + [path], out_path) for _ in range(RUNS)]
        results.append((name, statistics.median(t for t, _ in runs),
                        max(m for _, m in runs), out_path))
    ours = digest(results[0][3])
    distinct = sum(1 for _ in open(results[0][3], "rb"))
    sorted_ours = os.path.join(out_dir, "unique-sorted")
    with open(sorted_ours, "wb") as out:
        subprocess.run(["sort", results[0][3]], stdout=out, env=env, check=True)
    for name, wall, peak, out_path in results:
        same = digest(out_path) == (digest(sorted_ours) if name == "sort -u" else ours)
        label = f"{os.path.basename(path)} ({lines // 10**6}M, {distinct / 10**6:.1f}M distinct)"
        print(f"| {label:44} | {name:48} | {wall:8.2f} | {peak:8.0f} | {'yes' if same else 'NO':>10} |")
