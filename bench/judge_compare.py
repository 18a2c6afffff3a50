"""The judge server (quarrix-harvest --judge-server) under load and under attack, on loopback.

Load: wrk -c64 against the judge (--judge-per-client 64), the peer judge if given, and nginx
serving a small file, one worker each, runs interleaved; median requests per second and the
ratio to nginx.

Attacks, each from 127.0.0.2 (the slow readers from 50 addresses 127.0.1.x, 20 each, each
address under its share) while another address, 127.0.0.3, asks ordinary requests one after
another; prints how many of those were answered within 1 s (each is given 2 s), the slowest
answer, and the judge's resident memory before, during (its peak) and after:
- keep-alive hogs: 1100 connections, each sending a 30-byte request every 2 s;
- slowloris: 1500 connections, each sending a header byte every 3 s;
- slow readers: 1000 connections sending pipelined 63 KB heads as fast as they are taken, and
  never reading.

Usage: judge_compare.py QUARRIX_HARVEST [--peer-judge OTHER_BINARY] [--runs N] [--seconds S]
With --peer-judge, the attacks are run against that binary too (an older build, say), which
takes --judge-server but not --judge-per-client."""
import argparse
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchtools import free_port, nginx_config, start, started, stop

def rss_mib(pid, field="VmRSS:"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return float("nan")


KEYS = tempfile.TemporaryDirectory(prefix="judge-keys-")


def judge(binary, per_client=None):
    args = [binary, "--judge-server", "127.0.0.1:0"]
    if per_client:
        args += ["--judge-per-client", str(per_client)]
    # Its key in a folder of ours, not a new file in $TMPDIR at every start; an older build
    # measured as the peer has no key.
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    if "--judge-key" in help_text:
        args += ["--judge-key", os.path.join(KEYS.name, f"{os.path.basename(binary)}.key")]
    process = start(args, stdout=subprocess.PIPE, text=True)
    url = process.stdout.readline().strip()
    port = int(re.search(r":(\d+)/$", url).group(1))
    return process, port


def nginx(port, root):
    with open(os.path.join(root, "small.txt"), "w") as f:
        f.write("GET / HTTP/1.1\nHost: 127.0.0.1\n\nHTTP_HOST = 127.0.0.1\nREMOTE_ADDR = 127.0.0.1\n")
    conf = nginx_config(root, f"127.0.0.1:{port}", root, connections=1024,
                        default_type="text/plain")
    process = start(["nginx", "-p", root, "-c", conf], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            return process
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx did not start")


def wrk(url, seconds):
    out = subprocess.run(["wrk", "-t2", "-c64", f"-d{seconds}s", url], capture_output=True,
                         text=True, check=True).stdout
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def load(binary, runs, seconds, peer=None):
    with tempfile.TemporaryDirectory() as root:
        servers = [("the judge, -c64", judge(binary, 64))]
        if peer:
            servers.append((f"{os.path.basename(peer)}, -c64", judge(peer)))
        web_port = free_port()
        servers.append(("nginx, a small file, -c64", (nginx(web_port, root), web_port)))
        paths = ["/"] * (len(servers) - 1) + ["/small.txt"]
        rates = [[] for _ in servers]
        try:
            for _ in range(runs):
                for i, (_, (_, port)) in enumerate(servers):
                    rates[i].append(wrk(f"http://127.0.0.1:{port}{paths[i]}", seconds))
        finally:
            for _, (process, _) in servers:
                stop(process)
    medians = [statistics.median(r) for r in rates]
    print(f"| {'server':28} | {'median req/s':>12} | x nginx | runs |")
    print(f"|{'-' * 30}|{'-' * 14}|---------|------|")
    for (name, _), m, r in zip(servers, medians, rates):
        print(f"| {name:28} | {m:12.0f} | {m / medians[-1]:7.2f} | {' '.join(f'{x:.0f}' for x in r)} |")
    print(f"judge / nginx: {medians[0] / medians[-1]:.2f}x (goal: at least 1.0x)")


def opened(port, source):
    s = socket.socket()
    s.setblocking(True)
    s.settimeout(2)
    s.bind((source, 0))
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    s.setblocking(False)
    return s


def send(s, data):
    try:
        return s.send(data)
    except (BlockingIOError, OSError):
        return 0


class Prober(threading.Thread):
    """Ordinary requests from 127.0.0.3, one after another, each given 2 s; counts those
    answered within 1 s, and the slowest time to an answer (2 s for one not answered)."""

    def __init__(self, port, count, pause):
        super().__init__(daemon=True)
        self.port, self.count, self.pause = port, count, pause
        self.answered = 0
        self.slowest = 0.0

    def run(self):
        for _ in range(self.count):
            began = time.monotonic()
            took = 2.0
            try:
                with socket.create_connection(("127.0.0.1", self.port), 2,
                                              ("127.0.0.3", 0)) as s:
                    s.settimeout(2)
                    s.sendall(b"GET /?probe=1 HTTP/1.1\r\nHost: j\r\nConnection: close\r\n\r\n")
                    if s.recv(16).startswith(b"HTTP/1.1 200"):
                        took = time.monotonic() - began
            except OSError:
                pass
            self.answered += 1 if took <= 1.0 else 0
            self.slowest = max(self.slowest, took)
            time.sleep(self.pause)


def attack(name, binary, per_client, seconds, connections, sources, step, every, probes,
           first=b""):
    process, port = judge(binary, per_client)
    time.sleep(0.3)
    before = rss_mib(process.pid)
    socks = []
    for i in range(connections):
        s = opened(port, sources[i % len(sources)])
        if s:
            send(s, first)
            socks.append(s)
    prober = Prober(port, probes, seconds / probes)
    prober.start()
    peak = before
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for s in socks:
            step(s)
        peak = max(peak, rss_mib(process.pid))
        time.sleep(every)
    prober.join(10)
    during = max(peak, rss_mib(process.pid, "VmHWM:"))
    for s in socks:
        s.close()
    time.sleep(2)
    after = rss_mib(process.pid)
    stop(process)
    print(f"| {name:42} | {prober.answered:>3} of {probes:<3} | {prober.slowest:7.2f} | "
          f"{before:7.1f} | {during:7.1f} | {after:7.1f} |")


def attacks(binary, per_client, label):
    print(f"\n{label}")
    print(f"| {'attack':42} | within 1 s | slowest s | RSS MiB before | peak | after |")
    print(f"|{'-' * 44}|------------|-----------|----------------|------|-------|")
    hog_request = b"GET / HTTP/1.1\r\nHost: j\r\n\r\n\r\n"[:30]
    attack("1100 keep-alive hogs, 30 bytes every 2 s", binary, per_client, 10, 1100,
           ["127.0.0.2"], lambda s: send(s, hog_request), 2, 45)
    attack("1500 slowloris, a header byte every 3 s", binary, per_client, 12, 1500,
           ["127.0.0.2"], lambda s: send(s, b"X"), 3, 60, first=b"GET / HTTP/1.1\r\n")
    head = b"GET / HTTP/1.1\r\nHost: j\r\nX-Fill: " + b"f" * 63000 + b"\r\n\r\n"
    sources = [f"127.0.1.{10 + i}" for i in range(50)]
    attack("1000 slow readers, pipelined 63 KB heads", binary, per_client, 10, 1000, sources,
           Repeated(head).send, 0.01, 20)


class Repeated:
    """Sends bytes again and again on each socket, each from where it last stopped, never
    waiting: whole heads, however the socket takes them."""

    def __init__(self, data):
        self.data, self.at = data, {}

    def send(self, s):
        at = self.at.get(s, 0)
        self.at[s] = (at + send(s, self.data[at:])) % len(self.data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--peer-judge")
    parser.add_argument("--attacks-only", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    try:
        if not args.attacks_only:
            print(f"wrk -c64 -d{args.seconds}s, {args.runs} runs each, interleaved")
            load(args.binary, args.runs, args.seconds, args.peer_judge)
        attacks(args.binary, 256, "this build, --judge-per-client 256 (the default)")
        if args.peer_judge:
            attacks(args.peer_judge, None, f"{args.peer_judge}")
    finally:
        for p in started:
            stop(p)


if __name__ == "__main__":
    main()
