"""Protocol detection on real servers on loopback: quarrix-harvest --check-list --protocols auto
against --protocols http,https,socks4,socks5 over the same list of finds, through the
project's own judge (quarrix-harvest --judge-server 0, its key in the run's folder).

The servers are Debian's: squid (HTTP and CONNECT), tinyproxy (HTTP and CONNECT), danted
(SOCKS4 and SOCKS5) and microsocks (SOCKS5), each started here with a configuration written
into a temporary folder, bound to 127.0.0.1 on free ports, as nobody when this runs as root.
Trying all four protocols sends a SOCKS greeting to each HTTP proxy, which waits for the rest
of a request it will never get until --check-timeout ends the attempt; auto asks in HTTP
first and goes on to SOCKS only where HTTP was not spoken.

Prints, for each case, the median wall time of the runs (interleaved), the attempts made (the
report's rows whose try is a number: an attempt not tried has no row) and the live
(find, protocol) pairs, which must be the same for both cases and every run; each find must
be live in just the protocols its server speaks.

Usage: detect_compare.py BUILD_DIR [--per-kind N] [--runs R] [--timeout S] [--budget S]"""
import argparse
import os
import pwd
import random
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchtools import free_port, squid_config, start, start_judge, started, stop

ALL = "http,https,socks4,socks5"
# What each server speaks as configured here: a find live in anything else is a wrong find.
SPEAKS = {
    "squid": {"http", "https"},
    "tinyproxy": {"http", "https"},
    "danted": {"socks4", "socks5"},
    "microsocks": {"socks5"},
}


def ended(signum, _):
    # The first signal ends the run; later ones must not cut the cleaning up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.exit(128 + signum)


class Servers:
    """Starts the servers as nobody when this is root (they need no privilege: every port is
    high), each with its files in one folder that user owns."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        self.as_user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(folder, nobody.pw_uid, nobody.pw_gid)
            self.as_user = dict(user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[])
        os.chmod(folder, 0o700)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        if self.as_user:
            os.chown(self.path(name), self.as_user["user"], self.as_user["group"])
        return self.path(name)

    def start(self, name, cmd):
        err = open(self.path(name + ".stderr"), "wb")
        env = dict(os.environ, TMPDIR=self.folder)
        return start(cmd, stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env,
                     cwd=self.folder, **self.as_user)

    def squid(self, ports, judge_port):
        # CONNECT goes to the judge's port only.
        conf = self.write("squid.conf", squid_config(self.folder, ports, [judge_port]))
        return self.start("squid", ["squid", "-N", "-f", conf])

    def tinyproxy(self, n, port, judge_port):
        conf = self.write(f"tinyproxy-{n}.conf", f"""Port {port}
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
ConnectPort {judge_port}
MaxClients 100
PidFile "{self.path(f"tinyproxy-{n}.pid")}"
LogFile "{self.path(f"tinyproxy-{n}.log")}"
LogLevel Warning
""")
        return self.start(f"tinyproxy-{n}", ["tinyproxy", "-d", "-c", conf])

    def danted(self, ports):
        lines = "".join(f"internal: 127.0.0.1 port = {p}\n" for p in ports)
        # Both users are the one it runs as: it changes to none of them.
        user = pwd.getpwuid(self.as_user.get("user", os.geteuid())).pw_name
        conf = self.write("danted.conf", f"""logoutput: {self.path("danted.log")}
{lines}external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: {user}
user.unprivileged: {user}
client pass {{
    from: 127.0.0.0/8 to: 0.0.0.0/0
}}
socks pass {{
    from: 127.0.0.0/8 to: 127.0.0.0/8
    command: connect
    protocol: tcp
}}
socks block {{
    from: 0.0.0.0/0 to: 0.0.0.0/0
}}
""")
        return self.start("danted", ["danted", "-f", conf, "-p", self.path("danted.pid")])

    def microsocks(self, n, port):
        return self.start(f"microsocks-{n}", ["microsocks", "-i", "127.0.0.1", "-p", str(port)])

    def log_tail(self, name, size=1500):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()[-size:]
        except OSError:
            return ""


def wait_listening(ports, process, what, limit):
    """Until every port takes a connection, the server ends, or limit seconds pass."""
    deadline = time.monotonic() + limit
    waiting = list(ports)
    while waiting and time.monotonic() < deadline:
        if process.poll() is not None:
            return f"{what} ended (exit {process.returncode})"
        try:
            socket.create_connection(("127.0.0.1", waiting[0]), 0.2).close()
            waiting.pop(0)
        except OSError:
            time.sleep(0.05)
    return f"{what} does not listen on {waiting} after {limit} s" if waiting else None


def curl_sanity(kind, port, url):
    """One request by hand through the server, so that a broken configuration shows as that."""
    via = {"squid": ["-x", f"http://127.0.0.1:{port}"],
           "tinyproxy": ["-x", f"http://127.0.0.1:{port}"],
           "danted": ["--socks4", f"127.0.0.1:{port}"],
           "microsocks": ["--socks5", f"127.0.0.1:{port}"]}[kind]
    out = subprocess.run(["curl", "-s", "--max-time", "3", *via, url + "?sanity"],
                         capture_output=True, text=True, timeout=10)
    return "REMOTE_ADDR = 127.0.0.1" in out.stdout, out


def read_report(path):
    """The attempts tried (rows whose try is a number) and the live (find, protocol) pairs."""
    attempts, live = 0, set()
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:3] != ["find", "protocol", "outcome"] or header[-1] != "try":
            raise ValueError(f"unexpected report header {header}")
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) != len(header) or not cells[-1].isdigit():
                continue
            attempts += 1
            if cells[2] == "live":
                live.add((cells[0], cells[1]))
    return attempts, live


def main():
    parser = argparse.ArgumentParser(description="--protocols auto against all four")
    parser.add_argument("build")
    parser.add_argument("--per-kind", type=int, default=10, help="finds of each server")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=5.0, help="--check-timeout, seconds")
    parser.add_argument("--budget", type=float, default=150,
                        help="seconds for everything; runs that would not fit are left out")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    harvest = os.path.join(args.build, "cli", "quarrix-harvest")
    if not os.access(harvest, os.X_OK):
        sys.exit(f"no {harvest}")
    missing = [p for p in SPEAKS if not shutil.which(p)]
    if missing:
        sys.exit(f"missing {', '.join(missing)}: tools/deps.sh --bench installs them")
    began = time.monotonic()
    left = lambda: args.budget - (time.monotonic() - began)
    work = tempfile.mkdtemp(prefix="quarrix-detect-")
    # The servers' folder inside is theirs; they must reach it.
    os.chmod(work, 0o711)
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGINT, ended)
    results = {"auto": [], "all": []}
    notes, failures = [], []
    try:
        _, url, key = start_judge(harvest, work)
        judge_port = int(url.rsplit(":", 1)[1].strip("/"))
        servers = Servers(os.path.join(work, "servers"))
        kinds = {}  # port -> server
        n = args.per_kind
        ports = {kind: [free_port() for _ in range(n)] for kind in SPEAKS}
        if len({p for ps in ports.values() for p in ps}) != len(SPEAKS) * n:
            sys.exit("the system gave the same free port twice: run again")
        for kind, ps in ports.items():
            kinds.update({p: kind for p in ps})
        waits = [(servers.squid(ports["squid"], judge_port), ports["squid"], "squid", 30),
                 (servers.danted(ports["danted"]), ports["danted"], "danted", 15)]
        for i, p in enumerate(ports["tinyproxy"]):
            waits.append((servers.tinyproxy(i, p, judge_port), [p], f"tinyproxy {i}", 15))
        for i, p in enumerate(ports["microsocks"]):
            waits.append((servers.microsocks(i, p), [p], f"microsocks {i}", 15))
        for process, ps, what, limit in waits:
            problem = wait_listening(ps, process, what, limit)
            if problem:
                name = what.replace(" ", "-")
                log = {"squid": "squid-cache.log", "danted": "danted.log"}.get(what, "")
                sys.exit(problem + ":\n" + servers.log_tail(name + ".stderr")
                         + (servers.log_tail(log) if log else ""))
        for kind, ps in ports.items():
            ok, out = curl_sanity(kind, ps[0], url)
            if not ok:
                sys.exit(f"the judge did not answer through {kind} on 127.0.0.1:{ps[0]} (curl "
                         f"exit {out.returncode}):\n{out.stdout[:1500]}")

        finds = [f"127.0.0.1:{p}" for p in kinds]
        random.Random(args.seed).shuffle(finds)
        listed = os.path.join(work, "finds.txt")
        with open(listed, "w") as f:
            f.writelines(a + "\n" for a in finds)

        def check(protocols, report):
            return [harvest, "--check-list", listed, "--judge", url, "--judge-key", key,
                    "--check-private", "--protocols", protocols, "--check-timeout",
                    f"{args.timeout:g}", "--check-report", report, "-q"]

        limit = args.timeout * 4 + 20
        cut = set()
        for run in range(args.runs):
            # Interleaved, so that both see the same load on a shared machine.
            for case, protocols in (("auto", "auto"), ("all", ALL)):
                if case in cut or left() < limit:
                    if case not in cut:
                        notes.append(f"{case}: run {run + 1} and later left out (--budget)")
                    cut.add(case)
                    continue
                report = os.path.join(work, f"report-{case}-{run}.tsv")
                begin = time.perf_counter()
                try:
                    done = subprocess.run(check(protocols, report), capture_output=True,
                                          text=True, timeout=limit)
                except subprocess.TimeoutExpired:
                    failures.append(f"{case} run {run + 1}: not done within {limit:g} s")
                    continue
                wall = time.perf_counter() - begin
                if done.returncode != 0:
                    failures.append(f"{case} run {run + 1}: exit {done.returncode}: "
                                    f"{done.stderr[-1500:]}")
                    continue
                attempts, live = read_report(report)
                printed = set(done.stdout.split())
                if printed != {find for find, _ in live}:
                    failures.append(f"{case} run {run + 1}: it printed {len(printed)} finds, "
                                    f"its report has {len({f for f, _ in live})} live")
                results[case].append((wall, attempts, live))
    finally:
        for process in reversed(started):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)

    kind_of = lambda find: kinds[int(find.rsplit(":", 1)[1])]
    for case in results:
        if not results[case]:
            failures.append(f"{case}: no run measured")
    every = [live for case in results for _, _, live in results[case]]
    if every and any(live != every[0] for live in every):
        failures.append("the live (find, protocol) pairs differ between cases or runs: "
                        + "; ".join(f"{case} run {i + 1}: {len(live)}"
                                    for case in results
                                    for i, (_, _, live) in enumerate(results[case])))
    for live in every[:1]:
        # Each find must be live in just what its server speaks: detection that skipped a
        # protocol would show here even though both cases agree.
        for find in finds:
            got = {p for f, p in live if f == find}
            if got != SPEAKS[kind_of(find)]:
                failures.append(f"{find} ({kind_of(find)}): live in "
                                f"{','.join(sorted(got)) or 'nothing'}, its server speaks "
                                f"{','.join(sorted(SPEAKS[kind_of(find)]))}")

    print(f"| {'case':40} | {'median s':>8} | {'attempts':>8} | {'live pairs':>10} | runs, s |")
    print(f"|{'-' * 42}|{'-' * 10}|{'-' * 10}|{'-' * 12}|---------|")
    medians = {}
    for case, label in (("auto", "--protocols auto"), ("all", f"--protocols {ALL}")):
        rs = results[case]
        if not rs:
            print(f"| {label:40} | {'-':>8} | {'-':>8} | {'-':>10} | not run |")
            continue
        medians[case] = statistics.median(r[0] for r in rs)
        counts = sorted({r[1] for r in rs})
        attempts = str(counts[0]) if len(counts) == 1 else "/".join(map(str, counts))
        print(f"| {label:40} | {medians[case]:8.2f} | {attempts:>8} | {len(rs[0][2]):>10} | "
              + " ".join(f"{r[0]:.2f}" for r in rs) + " |")
    if len(medians) == 2:
        print(f"auto / all: {medians['auto'] / medians['all']:.3f}x the time, "
              f"{results['auto'][0][1] / results['all'][0][1]:.2f}x the attempts")
    if every:
        by_kind = {}
        for find, p in every[0]:
            by_kind.setdefault(kind_of(find), {}).setdefault(p, 0)
            by_kind[kind_of(find)][p] += 1
        print("live by server: " + "; ".join(
            f"{kind} " + ", ".join(f"{p} x{c}" for p, c in sorted(by_kind.get(kind, {}).items()))
            for kind in SPEAKS))
    print(f"finds: {len(finds)}, {n} of each of {', '.join(SPEAKS)}; --check-timeout "
          f"{args.timeout:g}")
    print("command: " + shlex.join(check("auto|" + ALL, "R")).replace(key, "K")
          .replace(listed, "LIST").replace("'auto|" + ALL + "'", "auto|" + ALL))
    for note in notes:
        print("note: " + note)
    for failure in failures:
        print("FAILURE: " + failure)
    if failures:
        sys.exit("wrong finds or a failed run (see above)")


if __name__ == "__main__":
    main()
