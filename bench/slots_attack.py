"""Connection slots under attack, on loopback only: slow heads (slowloris) and idle connections
from a few 127.0.0.x addresses fill every place of quarrix-harvest --serve and --judge-server,
then ordinary requests from another address are timed. Prints, for each attack, the ordinary
requests answered within 1 s of N, and the slowest.

  python3 bench/slots_attack.py BUILD/cli/quarrix-harvest [--pool POOL]

--serve needs a pool file (any, even without a live entry: each ordinary request is then
answered 503, which is an answer); without --pool only the judge is attacked. Every loop is
bounded in count and time; every socket is on 127.0.0.x."""

import argparse
import re
import resource
import socket
import subprocess
import sys
import threading
import time

ORDINARY_FROM = "127.0.0.200"


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def connect(port, source, timeout=2.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


class Attack:
    """count connections from `addresses` sources, each sending `first` then, when trickle,
    a byte every second; held until stop()."""

    def __init__(self, port, count, addresses, first, trickle):
        self.socks = []
        for i in range(count):
            source = f"127.0.0.{10 + i % addresses}"
            try:
                s = connect(port, source)
                if first:
                    s.sendall(first)
                self.socks.append(s)
            except OSError:
                pass
        self.done = threading.Event()
        self.thread = None
        if trickle:
            self.thread = threading.Thread(target=self._trickle, daemon=True)
            self.thread.start()

    def _trickle(self):
        for _ in range(120):  # at most two minutes
            if self.done.wait(1.0):
                return
            for s in self.socks:
                try:
                    s.send(b"a")
                except OSError:
                    pass

    def stop(self):
        self.done.set()
        if self.thread:
            self.thread.join()
        for s in self.socks:
            s.close()


def ordinary(port, request, n):
    """n requests one after another from ORDINARY_FROM: (answered within 1 s, slowest s)."""
    answered, slowest = 0, 0.0
    for _ in range(n):
        begun = time.monotonic()
        try:
            s = connect(port, ORDINARY_FROM, timeout=3.0)
            s.sendall(request)
            got = s.recv(64)
            s.close()
            took = time.monotonic() - begun
            if got.startswith(b"HTTP/1.1 ") and took <= 1.0:
                answered += 1
        except OSError:
            took = time.monotonic() - begun
        slowest = max(slowest, took)
    return answered, slowest


def start(cmd, pattern):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        line = p.stdout.readline()
        m = re.search(pattern, line)
        if m:
            return p, int(m.group(1))
        if p.poll() is not None:
            break
    p.kill()
    sys.exit(f"{cmd[1:]} did not start")


def run(name, port, attacks, request):
    for label, count, addresses, first, trickle, n in attacks:
        attack = Attack(port, count, addresses, first, trickle)
        time.sleep(0.5)  # the attack's connections taken
        answered, slowest = ordinary(port, request, n)
        attack.stop()
        print(f"{name:7} {label:40} {answered:3} of {n:3} answered within 1 s, "
              f"slowest {slowest:.2f} s ({len(attack.socks)} attack connections)")
        time.sleep(1.0)  # the attack's places given back


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("harvest")
    ap.add_argument("--pool")
    a = ap.parse_args()
    limit = raise_file_limit()
    if limit < 2400:
        sys.exit(f"the open-file limit is {limit}: 2400 are needed")
    slow_head = b"GET http://127.0.0.1/ HTTP/1.1\r\nX-a: "
    if a.pool:
        p, port = start([a.harvest, "--serve", "127.0.0.1:0", "--pool", a.pool],
                        r"serving on 127\.\d+\.\d+\.\d+:(\d+)")
        try:
            run("serve", port,
                [("slowloris, 1100 from 5 addresses", 1100, 5, slow_head, True, 20),
                 ("idle, 1100 from 5 addresses", 1100, 5, b"", False, 10)],
                b"GET http://127.0.0.1:9/ HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n")
        finally:
            p.terminate()
            p.wait(10)
    p, port = start([a.harvest, "--judge-server", "127.0.0.1:0"], r":(\d+)/\s*$")
    try:
        run("judge", port,
            [("slowloris, 1100 from 55 addresses", 1100, 55, b"GET / HTTP/1.1\r\nX-a: ", True,
              40)],
            b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    finally:
        p.terminate()
        p.wait(10)


if __name__ == "__main__":
    main()
