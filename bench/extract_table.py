"""Prints the matcher benchmark as a table of median MB/s, with ratios to PCRE2-JIT running a
pattern of the same meaning and, for the strict and cells scanners, to the classic scanner; cells
on comments and tags left open against cells on the mixed pages."""
import json
import sys

rows = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    fn, mode, corpus = b["run_name"].split("/")  # e.g. Ours8/strict/mixed
    rows[(fn, mode, corpus)] = (b["bytes_per_second"] / 1e6, b.get("finds", 0))

labels = [
    ("Ours8", "bytes"), ("Pcre8", "bytes, PCRE2-JIT"),
    ("Ours16", "UTF-16"), ("Pcre16", "UTF-16, PCRE2-JIT"),
]
goals = {"strict": 0.8, "cells": 0.4}
print(f"| {'matcher':38} | {'corpus':8} | {'MB/s':>8} | {'finds':>7} | {'vs PCRE2-JIT':>12} "
      f"| {'vs classic':>16} |")
print(f"|{'-'*40}|{'-'*10}|{'-'*10}|{'-'*9}|{'-'*14}|{'-'*18}|")
for corpus in ("mixed", "soup", "comments", "tags"):
    for mode in ("classic", "strict", "cells"):
        for fn, label in labels:
            if (fn, mode, corpus) not in rows:
                continue
            rate, finds = rows[(fn, mode, corpus)]
            versus_pcre = versus_classic = ""
            if fn.startswith("Ours"):
                peer = ("Pcre" + fn[4:], mode, corpus)
                if peer in rows:
                    versus_pcre = f"{rate / rows[peer][0]:.1f}x"
                classic = (fn, "classic", corpus)
                if mode != "classic" and classic in rows:
                    ratio = rate / rows[classic][0]
                    goal = f" (>= {goals[mode]})" if corpus == "mixed" else ""
                    versus_classic = f"{ratio:.2f}x{goal}"
            print(f"| {mode + ', ' + label:38} | {corpus:8} | {rate:8.0f} | {int(finds):7d} "
                  f"| {versus_pcre:>12} | {versus_classic:>16} |")
    for fn, label in (("Extract16", "classic, ExtractAddresses into a list"),
                      ("Memchr", "memchr (ceiling)")):
        key = (fn, "classic" if fn == "Extract16" else "-", corpus)
        if key in rows:
            rate, finds = rows[key]
            print(f"| {label:38} | {corpus:8} | {rate:8.0f} | {int(finds):7d} | {'':>12} | {'':>16} |")
classic16 = rows.get(("Ours16", "classic", "mixed"))
searched = rows.get(("Search16", "cells", "mixed"))
classic_searched = rows.get(("Search16", "classic", "mixed"))
if classic_searched:
    print(f"classic, UTF-16, through searchText (each find printed to a sink), on mixed: "
          f"{classic_searched[0]:.0f} MB/s, {int(classic_searched[1])} finds")
if searched:
    ratio = f", {searched[0] / classic16[0]:.2f}x classic UTF-16" if classic16 else ""
    print(f"cells, UTF-16, through searchText (each find printed to a sink, as decode's are), on "
          f"mixed: {searched[0]:.0f} MB/s, {int(searched[1])} finds{ratio}")
for corpus, goal in (("mixed", "vs classic >= 0.3x"), ("hidden", ">= 50 MB/s")):
    key = ("Decode16", "decode", corpus)
    if key in rows:
        rate, finds = rows[key]
        ratio = ""
        if corpus == "mixed" and classic16:
            ratio = f", {rate / classic16[0]:.2f}x classic UTF-16"
            if classic_searched:
                ratio += f", {rate / classic_searched[0]:.2f}x classic through searchText"
            if searched:
                ratio += f", {rate / searched[0]:.2f}x cells through searchText"
        print(f"decode, UTF-16 (scripts read, decoys dropped, then cells), on {corpus}: "
              f"{rate:.0f} MB/s, {int(finds)} finds{ratio} (goal {goal})")
for corpus in ("comments", "tags"):
    for fn, label in (("Ours8", "bytes"), ("Ours16", "UTF-16")):
        here, mixed = (fn, "cells", corpus), (fn, "cells", "mixed")
        if here in rows and mixed in rows:
            print(f"cells, {label}, on {corpus}: {rows[here][0] / rows[mixed][0]:.2f}x cells on mixed")
