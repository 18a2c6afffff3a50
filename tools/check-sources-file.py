#!/usr/bin/env python3
"""Reports the lines of a sources file (--sources FILE) that break its format; exits 1 if any.

A line: [http|https|socks4|socks5] [text|html|base64|json:PATH] URL, in that order; '#' starts
a comment line. PATH leads to ip:port strings (proxies[].proxy), or is two fields of one array
joined by '+' (data[].ip+data[].port). A URL is listed once; raw.githubusercontent.com
addresses compare without 'refs/heads/', the owner and repository in any case. Fetches nothing.
"""
import re
import sys
from urllib.parse import urlsplit

PROTOCOLS = {"http", "https", "socks4", "socks5"}
FORMATS = {"text", "html", "base64"}
# Steps are names, each maybe followed by []; a path may begin with [] (a page that is an array).
PATH = re.compile(r"(\[\]|[A-Za-z_][\w-]*(\[\])?)(\.[A-Za-z_][\w-]*(\[\])?)*$")


def json_path_problem(json_path):
    paths = json_path.split("+")
    if len(paths) > 2 or not all(PATH.match(p) for p in paths):
        return f"bad json: path shape '{json_path}'"
    prefixes = {p.rsplit(".", 1)[0] for p in paths}
    if len(paths) == 2 and (len(prefixes) != 1 or "." not in json_path or paths[0] == paths[1]):
        return f"bad json: path shape '{json_path}' (two fields of one array)"
    return None


def url_key(url):
    parts = urlsplit(url)
    host, path = parts.hostname or "", parts.path
    if host == "raw.githubusercontent.com":
        segments = path.split("/")
        segments[1:3] = [segment.lower() for segment in segments[1:3]]
        path = "/".join(segments).replace("/refs/heads/", "/", 1)
    query = f"?{parts.query}" if parts.query else ""
    return f"{parts.scheme.lower()}://{host}:{parts.port or ''}{path}{query}"


def line_problems(words, seen, number):
    if words and words[0] in PROTOCOLS:
        words = words[1:]
    if words and (words[0] in FORMATS or words[0].startswith("json:")):
        if words[0].startswith("json:") and (problem := json_path_problem(words[0][5:])):
            yield problem
        words = words[1:]
    if not words:
        yield "missing address"
        return
    if not re.match(r"https?://", words[0], re.I):
        yield f"{'address not http(s)' if '://' in words[0] else 'unknown word'} '{words[0]}'"
        return
    url, rest = words[0], words[1:]
    if not urlsplit(url).hostname:
        yield f"address without a host '{url}'"
    if rest:
        yield f"unknown word '{rest[0]}' after the address"
    key = url_key(url)
    if key in seen:
        yield f"duplicate URL (first on line {seen[key]})"
    else:
        seen[key] = number


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check-sources-file.py FILE")
    seen, bad = {}, 0
    with open(sys.argv[1], encoding="utf-8") as sources:
        for number, line in enumerate(sources, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            for problem in line_problems(words, seen, number):
                print(f"{sys.argv[1]}:{number}: {problem}")
                bad += 1
    print(f"{len(seen)} sources, {bad} problems")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
