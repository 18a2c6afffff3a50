"""Prints the matcher benchmark as a table of median MB/s and ratios to PCRE2-JIT."""
import json
import sys

rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]  # e.g. Ours8/mixed
    fn, corpus = name.split("/")
    rows[(fn, corpus)] = (b["bytes_per_second"] / 1e6, b.get("finds", 0))

labels = {
    "Ours8": "matcher, bytes",
    "Pcre8": "PCRE2-JIT, bytes",
    "Ours16": "matcher, UTF-16",
    "Pcre16": "PCRE2-JIT, UTF-16",
    "Extract16": "ExtractAddresses into a list",
    "Memchr": "memchr (ceiling)",
}
peer = {"Ours8": "Pcre8", "Ours16": "Pcre16", "Extract16": "Pcre16"}
print(f"| {'what':30} | {'corpus':6} | {'MB/s':>8} | {'finds':>9} | {'vs PCRE2-JIT':>12} |")
print(f"|{'-'*32}|{'-'*8}|{'-'*10}|{'-'*11}|{'-'*14}|")
for corpus in ("mixed", "soup"):
    for fn, label in labels.items():
        if (fn, corpus) not in rows:
            continue
        rate, finds = rows[(fn, corpus)]
        ratio = ""
        if fn in peer and (peer[fn], corpus) in rows:
            ratio = f"{rate / rows[(peer[fn], corpus)][0]:.1f}x"
        print(f"| {label:30} | {corpus:6} | {rate:8.0f} | {int(finds):9d} | {ratio:>12} |")
