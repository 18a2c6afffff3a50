"""Times quarrix-harvest --scan against grep -oE, grep -oP and rg -o on the same files.

Every tool writes its finds to a file (not /dev/null, which some tools treat specially); the
outputs must be byte for byte the same. Prints median wall times and MB/s."""
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

PATTERN_E = r"[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}:[0-9]{1,5}"
PATTERN_P = r"\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5}"
RUNS = 5

harvest, files = sys.argv[1], sys.argv[2:]
out_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")
env = dict(os.environ, LC_ALL="C")

tools = [("quarrix-harvest --scan", [harvest, "--scan"])]
tools.append(("grep -oE", ["grep", "-oaE", PATTERN_E]))
tools.append(("grep -oP", ["grep", "-oaP", PATTERN_P]))
if shutil.which("rg"):
    tools.append(("rg -o", ["rg", "-oa", "--no-filename", "--no-line-number", PATTERN_E]))


def timed(cmd, out_path):
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(cmd, stdout=out, env=env, check=False)
        return time.perf_counter() - start


print(f"| {'file':10} | {'tool':24} | {'median s':>8} | {'MB/s':>6} | {'vs rg -o':>8} | same finds |")
print(f"|{'-'*12}|{'-'*26}|{'-'*10}|{'-'*8}|{'-'*10}|{'-'*12}|")
for path in files:
    size_mb = os.path.getsize(path) / 1e6
    results = {}
    reference = None
    for name, cmd in tools:
        out_path = os.path.join(out_dir, "finds-" + name.split()[0] + "-" + str(len(results)))
        times = sorted(timed(cmd + [path], out_path) for _ in range(RUNS))
        same = True
        if reference is None:
            reference = out_path
        else:
            same = filecmp.cmp(reference, out_path, shallow=False)
        results[name] = (statistics.median(times), same)
    rg = results.get("rg -o", (None,))[0]
    for name, (t, same) in results.items():
        ratio = f"{rg / t:.1f}x" if rg else "-"
        print(f"| {os.path.basename(path):10} | {name:24} | {t:8.3f} | {size_mb / t:6.0f} | {ratio:>8} | {'yes' if same else 'NO':>10} |")
