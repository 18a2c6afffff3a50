"""The rotating proxy (quarrix-harvest --serve) against the proxies it rotates over, on
loopback, three ways in one run.

Throughput: ab -c C -n N for a 20 KB page from nginx, through one squid directly, through
--serve over one of its ports and through --serve rotating over four ports of that squid (its
http entries), interleaved, median of R; the same one request at a time (ab -c 1), for the
latency a hop adds without the time queued. Then T concurrent CONNECT tunnels each reading
M MiB from nginx, through squid directly and through --serve over squid (its https entries),
aggregate MiB/s, interleaved, median of R.

Scale: I idle tunnels at once through --serve over 20 microsocks to nginx, from 50 loopback
source addresses (the server limits connections per client address); the server's VmRSS and
VmHWM with all open, and the time of GET /status when --help mentions --serve-api.

Failover: F requests with bounded concurrency through --serve -v over the 20 microsocks,
K of them killed halfway. The upstreams killed are apart in the server's rotation (the order
of --export), so that no connection meets two dead ones and each dead one's every failure
shows in a line of the -v log (it names the last failed upstream only). Client failures are
counted before and after the last dead one was benched.

Every server is started here, bound to loopback, as nobody when this runs as root: nginx,
squid (no cache, no name looked up but on loopback, CONNECT to nginx and the judge only),
microsocks, the project's judge (to fill the pools by --check-list) and the servers measured.

Usage: serve_compare.py BUILD_DIR [--runs R] [--requests N] [--concurrency C] [--tunnels T]
       [--tunnel-mib M] [--tunnel-runs R] [--idle I] [--failover-requests F] [--kill K]
       [--only throughput,tunnels,scale,failover]"""
import argparse
import asyncio
import json
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchtools import free_port, nginx_config, squid_config, start, start_judge, started
from detect_compare import Servers, wait_listening

PAGE_BYTES = 20 * 1024
RATIO_GOAL, ADDED_P50_GOAL_MS, TUNNEL_GOAL = 0.8, 1.0, 0.8
RSS_GOAL_MIB, STATUS_GOAL_MS = 300, 100
SQUID_PORTS, MICROSOCKS = 4, 20
SOURCES = 50  # client addresses of the idle tunnels, 127.5.0.1 and on
SERVING = re.compile(r"serving on (127\.\d+\.\d+\.\d+):(\d+) with (\d+) upstreams?\n")
# A -v line: client, target, via the upstream (or -), the outcome, bytes, milliseconds.
LOG_LINE = re.compile(r"(?:quarrix-harvest: )?(\S+) (\S+) via (\S+ \S+|-): (.*), "
                      r"(\d+) B up, (\d+) B down, (\d+) ms")
FAILED_AT = re.compile(r"(\d+\.\d+\.\d+\.\d+:\d+) (?:http|https|socks4|socks5): ")


def ended(signum, _):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sys.exit(128 + signum)


def raise_file_limit(want):
    """As many open files as want for this process and what it starts (root may raise the
    hard limit too). Returns the limit now."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < want and os.geteuid() == 0:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
            return want
        except (ValueError, OSError):
            pass
    top = hard if hard == resource.RLIM_INFINITY else min(max(soft, want), hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (top, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_ports(count):
    """count distinct free loopback ports: each held until all are found."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket()
            held.append(s)
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def open_file_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    return 0


def median(xs):
    return statistics.median(xs) if xs else float("nan")


class Bench(Servers):
    def nginx(self, port, big_mib, idle):
        www = os.path.join(self.folder, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "20k.html"), "wb") as f:
            f.write((b"<p>quarrix serve bench</p>\n" * (PAGE_BYTES // 27 + 1))[:PAGE_BYTES])
        with open(os.path.join(www, "big.bin"), "wb") as f:
            f.write(os.urandom(1 << 20) * big_mib)
        for name in ("", "20k.html", "big.bin"):
            if self.as_user:
                os.chown(os.path.join(www, name), self.as_user["user"], self.as_user["group"])
        temp = self.folder
        # Room for every idle tunnel of the scale test; an idle one never sends a request, so
        # the head time-out is long.
        conf = nginx_config(temp, f"127.0.0.1:{port} backlog=4096", www,
                            http="    access_log off;\n    client_header_timeout 600s;\n"
                                 "    sendfile on;\n",
                            connections=idle + 1000, error_log="nginx-error.log")
        return self.start("nginx", ["nginx", "-p", temp, "-c", conf, "-e",
                                    self.path("nginx-error.log")])

    def squid_for(self, ports, connect_ports):
        conf = self.write("squid.conf", squid_config(self.folder, ports, connect_ports))
        return self.start("squid", ["squid", "-N", "-f", conf])


class Serve:
    """quarrix-harvest --serve 127.0.0.1:0 over a pool: its port, its upstreams, its API's
    port when it has one, and with log=True the -v lines as they came, each with its time."""

    def __init__(self, harvest, work, name, pool, extra, api=False, log=False):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        self.api_port = free_port() if api else None
        cmd = [harvest, "--serve", "127.0.0.1:0", "--pool", pool, *extra]
        if api:
            cmd += ["--serve-api", f"127.0.0.1:{self.api_port}"]
        if log:
            cmd.append("-v")
        self.lines = []
        self.process = start(cmd, stdin=subprocess.DEVNULL, stdout=open(self.out_path, "wb"),
                             stderr=subprocess.PIPE if log else open(self.err_path, "wb"))
        self.reader = None
        if log:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            with open(self.out_path) as f:
                printed = f.readlines()
            m = next((m for m in map(SERVING.fullmatch, printed) if m), None)
            if m:
                self.port, self.upstreams = int(m.group(2)), int(m.group(3))
                break
            if self.process.poll() is not None:
                sys.exit(f"--serve ({name}) printed {''.join(printed)!r}, exit "
                         f"{self.process.poll()}:\n" + self.errors())
            time.sleep(0.02)
        else:
            sys.exit(f"--serve ({name}) printed nothing within 15 s:\n" + self.errors())
        if api:
            problem = wait_listening([self.api_port], self.process, f"--serve-api ({name})", 10)
            if problem:
                sys.exit(problem)

    def _read(self):
        for raw in self.process.stderr:
            self.lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))

    def errors(self):
        if self.reader:
            return "\n".join(text for _, text in self.lines[-20:])
        with open(self.err_path, errors="replace") as f:
            return f.read()[-1500:]

    def status(self, path="/status"):
        """GET path of the API: seconds it took and the JSON it answered."""
        begin = time.perf_counter()
        with socket.create_connection(("127.0.0.1", self.api_port), 5) as s:
            s.settimeout(5)
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                      .encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        took = time.perf_counter() - begin
        head, _, body = data.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 200"):
            raise ValueError(f"GET {path} answered {head[:80]!r}")
        return took, json.loads(body)

    def stop(self):
        """SIGTERM; returns the exit status and the seconds it took (up to 5 s of grace)."""
        begin = time.monotonic()
        self.process.terminate()
        try:
            code = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            code = "killed after 10 s"
        if self.reader:
            self.reader.join(5)
        return code, time.monotonic() - begin


def fill_pool(harvest, work, name, addresses, protocols, url, key):
    listed = os.path.join(work, name + ".txt")
    with open(listed, "w") as f:
        f.writelines(a + "\n" for a in addresses)
    pool = os.path.join(work, name + ".db")
    subprocess.run([harvest, "--check-list", listed, "--pool", pool, "--protocols", protocols,
                    "--judge", url, "--judge-key", key, "--check-private", "-q"],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    return pool


def pool_order(harvest, pool, protocols):
    """The live entries as the server reads them, best first: (address, protocol)."""
    out = subprocess.run([harvest, "--export", "--pool", pool, "--live", "--protocols",
                          protocols, "--format", "csv"],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    rows = out.splitlines()
    header = rows[0].split(",")
    ip, port, protocol = header.index("ip"), header.index("port"), header.index("protocol")
    return [(f"{r.split(',')[ip]}:{r.split(',')[port]}", r.split(",")[protocol])
            for r in rows[1:] if r]


# Throughput ---------------------------------------------------------------------------------

def ab(proxy_port, url, concurrency, requests):
    out = tempfile.NamedTemporaryFile(suffix=".csv", delete=False)
    out.close()
    try:
        done = subprocess.run(["ab", "-q", "-X", f"127.0.0.1:{proxy_port}", "-c",
                               str(concurrency), "-n", str(requests), "-s", "10", "-e",
                               out.name, url], capture_output=True, text=True,
                              timeout=max(120, requests / 50))
        text = done.stdout
        if done.returncode != 0:
            return {"error": f"ab exit {done.returncode}: {done.stderr.strip()[-300:]}"}
        field = lambda name: re.search(rf"^{name}:\s+([\d.]+)", text, re.M)
        p50 = None
        with open(out.name) as f:
            for line in f:
                if line.startswith("50,"):
                    p50 = float(line.split(",")[1])
        non2xx = field("Non-2xx responses")
        return {"rps": float(field("Requests per second").group(1)), "p50": p50,
                "complete": int(field("Complete requests").group(1)),
                "failed": int(field("Failed requests").group(1)),
                "non2xx": int(non2xx.group(1)) if non2xx else 0}
    finally:
        os.remove(out.name)


class TunnelRead(asyncio.BufferedProtocol):
    """CONNECT to the target, then GET path on it and count the body's bytes."""

    def __init__(self, target, path, done):
        self.target, self.path, self.done = target, path, done
        self.buffer = bytearray(256 * 1024)
        self.head = b""
        self.state = "connect"
        self.length = None
        self.got = 0

    def connection_made(self, transport):
        self.transport = transport
        transport.write(f"CONNECT {self.target} HTTP/1.1\r\nHost: {self.target}\r\n\r\n"
                        .encode())

    def get_buffer(self, _):
        return self.buffer

    def buffer_updated(self, n):
        if self.state == "body":
            self.got += n
        else:
            self.head += bytes(self.buffer[:n])
            end = self.head.find(b"\r\n\r\n")
            if end < 0:
                return
            status, rest = self.head[:end], self.head[end + 4:]
            if not re.match(rb"HTTP/1\.[01] 200", status):
                return self.finish(f"{self.state} answered {status[:60]!r}")
            if self.state == "connect":
                self.state, self.head = "head", rest
                self.transport.write(f"GET {self.path} HTTP/1.1\r\nHost: {self.target}\r\n"
                                     f"Connection: close\r\n\r\n".encode())
                if rest:
                    self.buffer_updated(0)
                return
            m = re.search(rb"\r\ncontent-length:\s*(\d+)", status, re.I)
            if not m:
                return self.finish("no Content-Length")
            self.length, self.state, self.got = int(m.group(1)), "body", len(rest)
        if self.length is not None and self.got >= self.length:
            self.finish(None)

    def finish(self, problem):
        if not self.done.done():
            self.done.set_result((problem, self.got if self.state == "body" else 0))
        self.transport.close()

    def connection_lost(self, exc):
        if not self.done.done():
            self.done.set_result((f"closed in {self.state} after {self.got} B"
                                  + (f": {exc}" if exc else ""), self.got))


async def tunnels(proxy_port, target, path, count, limit):
    """count tunnels at once; (seconds from the first connect to the last byte, body bytes
    read, failures by reason)."""
    loop = asyncio.get_running_loop()

    async def one():
        done = loop.create_future()
        try:
            await loop.create_connection(lambda: TunnelRead(target, path, done), "127.0.0.1",
                                         proxy_port)
        except OSError as e:
            return f"connect: {e.strerror}", 0
        return await done

    begin = time.perf_counter()
    try:
        results = await asyncio.wait_for(asyncio.gather(*(one() for _ in range(count))), limit)
    except asyncio.TimeoutError:
        return time.perf_counter() - begin, 0, {f"not done within {limit:g} s": count}
    wall = time.perf_counter() - begin
    failures = {}
    for problem, _ in results:
        if problem:
            failures[problem] = failures.get(problem, 0) + 1
    return wall, sum(got for _, got in results), failures


# Scale --------------------------------------------------------------------------------------

async def hold_idle(serve, target, count, sources, opening=256, limit=120):
    """count CONNECT tunnels to target through serve, held open; the writers of those
    opened, the reasons of the others, the seconds it took."""
    gate = asyncio.Semaphore(opening)
    held, refused = [], {}

    async def one(i):
        source = f"127.5.0.{1 + i * sources // count}"
        async with gate:
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(
                    "127.0.0.1", serve.port, local_addr=(source, 0)), 10)
            except (OSError, asyncio.TimeoutError) as e:
                refused[f"connect: {e}"] = refused.get(f"connect: {e}", 0) + 1
                return
            try:
                writer.write(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 15)
                if not head.startswith(b"HTTP/1.1 200"):
                    raise ValueError(head.split(b"\r\n")[0].decode(errors="replace"))
                held.append((reader, writer))
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError,
                    ValueError) as e:
                reason = ("closed before an answer" if isinstance(e, asyncio.IncompleteReadError)
                          else "no answer in 15 s" if isinstance(e, asyncio.TimeoutError)
                          else str(e))
                refused[reason] = refused.get(reason, 0) + 1
                writer.close()

    begin = time.perf_counter()
    await asyncio.wait_for(asyncio.gather(*(one(i) for i in range(count))), limit)
    return held, refused, time.perf_counter() - begin


async def through_held(held, target, sample):
    """A GET of the 20 KB page on some held tunnels: how many answered it whole."""
    async def one(reader, writer):
        writer.write(f"GET /20k.html HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
        head = await reader.readuntil(b"\r\n\r\n")
        m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
        body = await reader.readexactly(int(m.group(1)))
        return head.startswith(b"HTTP/1.1 200") and len(body) == PAGE_BYTES

    step = max(1, len(held) // sample)
    chosen = held[::step][:sample]
    oks = await asyncio.wait_for(asyncio.gather(*(one(r, w) for r, w in chosen),
                                                return_exceptions=True), 30)
    return sum(1 for ok in oks if ok is True), len(chosen)


# Failover -----------------------------------------------------------------------------------

async def requests_through(port, target, count, concurrency, halfway):
    """count GETs of the page through the proxy on port, concurrency at a time, each on a new
    connection; halfway() is called as the middle one begins. Each: (begun, ended, problem)."""
    results = []
    next_index = iter(range(count))
    request = (f"GET http://{target}/20k.html HTTP/1.1\r\nHost: {target}\r\n"
               f"Connection: close\r\n\r\n").encode()

    async def worker():
        for i in next_index:
            if i == count // 2:
                halfway()
            begun = time.monotonic()
            problem = None
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", port), 10)
                try:
                    writer.write(request)
                    data = await asyncio.wait_for(reader.read(-1), 15)
                finally:
                    writer.close()
                head, _, body = data.partition(b"\r\n\r\n")
                if not head.startswith(b"HTTP/1.1 200"):
                    problem = (head.split(b"\r\n")[0].decode(errors="replace") or
                               "closed with no answer")
                elif len(body) != PAGE_BYTES:
                    problem = f"body of {len(body)} B"
            except (OSError, asyncio.TimeoutError) as e:
                problem = f"{type(e).__name__}: {e}"
            results.append((begun, time.monotonic(), problem))

    # Slower than 50 a second is a failure, not a longer wait.
    await asyncio.wait_for(asyncio.gather(*(worker() for _ in range(concurrency))),
                           max(120, count / 50))
    return results


# --------------------------------------------------------------------------------------------

def table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")


def met(ok):
    return "met" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description="--serve against squid and microsocks")
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5, help="ab runs of each path")
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--concurrency", type=int, default=50)
    parser.add_argument("--latency-requests", type=int, default=2000,
                        help="ab -c 1 requests a run")
    parser.add_argument("--tunnels", type=int, default=200)
    parser.add_argument("--tunnel-mib", type=int, default=10)
    parser.add_argument("--tunnel-runs", type=int, default=5)
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--failover-requests", type=int, default=20000)
    parser.add_argument("--failover-concurrency", type=int, default=32)
    parser.add_argument("--kill", type=int, default=6)
    parser.add_argument("--only", default="throughput,tunnels,scale,failover")
    args = parser.parse_args()
    only = set(args.only.split(","))
    harvest = os.path.join(args.build, "cli", "quarrix-harvest")
    if not os.access(harvest, os.X_OK):
        sys.exit(f"no {harvest}")
    missing = [p for p in ("ab", "squid", "nginx", "microsocks") if not shutil.which(p)]
    if missing:
        sys.exit(f"missing {', '.join(missing)}: tools/deps.sh --bench installs them")
    if args.kill * 2 > MICROSOCKS:
        sys.exit(f"--kill at most {MICROSOCKS // 2}: the dead ones are kept apart")
    helptext = subprocess.run([harvest, "--help"], capture_output=True, text=True).stdout
    has_api = "--serve-api" in helptext
    # Each idle tunnel is two files here (the client and nginx's end are in other processes,
    # which inherit the limit), and two in the server and in microsocks.
    files = raise_file_limit(max(65536, 4 * args.idle + 1000))
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGINT, ended)
    work = tempfile.mkdtemp(prefix="quarrix-serve-bench-")
    os.chmod(work, 0o711)
    failures, faults = [], []
    try:
        servers = Bench(os.path.join(work, "servers"))
        _, url, key = start_judge(harvest, work)
        judge_port = int(url.rsplit(":", 1)[1].strip("/"))
        ports = free_ports(1 + SQUID_PORTS + MICROSOCKS)
        ng_port, squid_ports = ports[0], ports[1:1 + SQUID_PORTS]
        socks_ports = ports[1 + SQUID_PORTS:]
        target = f"127.0.0.1:{ng_port}"
        page = f"http://{target}/20k.html"
        waits = [(servers.nginx(ng_port, args.tunnel_mib, args.idle), [ng_port], "nginx", 15),
                 (servers.squid_for(squid_ports, [ng_port, judge_port]), squid_ports, "squid",
                  30)]
        socks = {}
        for i, p in enumerate(socks_ports):
            socks[p] = servers.microsocks(i, p)
            waits.append((socks[p], [p], f"microsocks {i}", 15))
        for process, ports, what, limit in waits:
            problem = wait_listening(ports, process, what, limit)
            if problem:
                sys.exit(problem + ":\n" + servers.log_tail(what.replace(" ", "-") + ".stderr")
                         + servers.log_tail("squid-cache.log" if what == "squid" else
                                            "nginx-error.log"))
        squid_pool = fill_pool(harvest, work, "squid", [f"127.0.0.1:{p}" for p in squid_ports],
                               "http,https", url, key)
        socks_pool = fill_pool(harvest, work, "socks", [f"127.0.0.1:{p}" for p in socks_ports],
                               "socks5", url, key)
        live_squid = pool_order(harvest, squid_pool, "http,https")
        order = pool_order(harvest, socks_pool, "socks5")
        if len(live_squid) != 2 * SQUID_PORTS or len(order) != MICROSOCKS:
            sys.exit(f"pools not filled: {len(live_squid)} squid entries live (of "
                     f"{2 * SQUID_PORTS}), {len(order)} microsocks (of {MICROSOCKS})")
        print(f"pools: squid {len(live_squid)} live entries (http and https of "
              f"{SQUID_PORTS} ports), microsocks {len(order)} (socks5); open-file limit "
              f"{files}; --serve-api: {'yes' if has_api else 'no'}")

        if "throughput" in only:
            serve = Serve(harvest, work, "serve-http", squid_pool,
                          ["--protocols", "http", "--rotate", "round-robin"])
            # Beside it, one over a single port of the same squid: what rotating itself adds.
            one_pool = fill_pool(harvest, work, "squid-1", [f"127.0.0.1:{squid_ports[0]}"],
                                 "http", url, key)
            single = Serve(harvest, work, "serve-http-1", one_pool, ["--protocols", "http"])
            cases = {"squid": ("squid directly", squid_ports[0]),
                     "serve1": (f"--serve over {single.upstreams} squid port", single.port),
                     "serve": (f"--serve over {serve.upstreams} squid ports", serve.port)}

            def measure(concurrency, requests, runs):
                got = {case: [] for case in cases}
                for _ in range(runs):
                    # Interleaved, so that all see the same load on a shared machine.
                    for case, (_, port) in cases.items():
                        got[case].append(ab(port, page, concurrency, requests))
                rows, med = [], {}
                for case, (label, _) in cases.items():
                    good = [r for r in got[case] if "error" not in r]
                    for r in got[case]:
                        if "error" in r:
                            failures.append(f"ab -c {concurrency} through {case}: {r['error']}")
                        elif r["failed"] or r["non2xx"] or r["complete"] != requests:
                            failures.append(f"ab -c {concurrency} through {case}: "
                                            f"{r['complete']} complete, {r['failed']} failed, "
                                            f"{r['non2xx']} not 2xx")
                    med[case] = (median([r["rps"] for r in good]),
                                 median([r["p50"] for r in good]))
                    rows.append((label, f"{med[case][0]:,.0f}", f"{med[case][1]:.3f}",
                                 sum(r["failed"] + r["non2xx"] for r in good),
                                 " ".join(f"{r['rps']:.0f}" for r in good),
                                 " ".join(f"{r['p50']:.2f}" for r in good)))
                print()
                print(f"ab -c {concurrency} -n {requests} of a {PAGE_BYTES // 1024} KB page "
                      f"from nginx, a new connection each, median of {runs}, interleaved:")
                table(("path", "requests/s", "p50 ms", "failed", "runs, requests/s",
                       "runs, p50 ms"), rows)
                return med

            med = measure(args.concurrency, args.requests, args.runs)
            ratio = med["serve"][0] / med["squid"][0]
            added = med["serve"][1] - med["squid"][1]
            print(f"--serve over {serve.upstreams} / squid: {ratio:.2f}x the requests/s (goal "
                  f">= {RATIO_GOAL}x: {met(ratio >= RATIO_GOAL)}); p50 added {added:+.3f} ms "
                  f"(goal <= {ADDED_P50_GOAL_MS:g} ms: {met(added <= ADDED_P50_GOAL_MS)}); over "
                  f"one port {med['serve1'][0] / med['squid'][0]:.2f}x, "
                  f"{med['serve1'][1] - med['squid'][1]:+.3f} ms")
            # At -c 50 the median is mostly time queued, shorter for whichever is faster; one
            # request at a time shows what a hop costs.
            med = measure(1, args.latency_requests, args.runs)
            added = med["serve"][1] - med["squid"][1]
            print(f"p50 added by --serve, one request at a time: {added:+.3f} ms (goal <= "
                  f"{ADDED_P50_GOAL_MS:g} ms: {met(added <= ADDED_P50_GOAL_MS)})")
            for each in (serve, single):
                code, _ = each.stop()
                if code != 0:
                    faults.append(f"--serve (throughput) exited {code} on SIGTERM")

        if "tunnels" in only:
            serve = Serve(harvest, work, "serve-tunnels", squid_pool,
                          ["--protocols", "https", "--rotate", "round-robin"])
            cases = {"squid": squid_ports[0], "serve": serve.port}
            runs = {case: [] for case in cases}
            want = args.tunnels * args.tunnel_mib << 20
            limit = max(60, want / (20 << 20))  # slower than 20 MiB/s is a failure
            for _ in range(args.tunnel_runs):
                for case, port in cases.items():
                    wall, got, problems = asyncio.run(
                        tunnels(port, target, "/big.bin", args.tunnels, limit))
                    if problems or got != want:
                        failures.append(f"tunnels through {case}: {got} B of {want}; "
                                        + "; ".join(f"{n} x {p}" for p, n in problems.items()))
                    runs[case].append(got / wall / (1 << 20))
            print()
            print(f"{args.tunnels} CONNECT tunnels at once, each reading {args.tunnel_mib} MiB "
                  f"from nginx ({want >> 20} MiB a run), median of {args.tunnel_runs}, "
                  f"interleaved:")
            med = {case: median(r) for case, r in runs.items()}
            table(("path", "aggregate MiB/s", "runs, MiB/s"),
                  [(label, f"{med[case]:,.0f}", " ".join(f"{x:.0f}" for x in runs[case]))
                   for case, label in (("squid", "squid directly"),
                                       ("serve", f"--serve over {serve.upstreams} squid "
                                                 f"ports (CONNECT)"))])
            ratio = med["serve"] / med["squid"]
            print(f"--serve / squid: {ratio:.2f}x (goal >= {TUNNEL_GOAL}x: "
                  f"{met(ratio >= TUNNEL_GOAL)})")
            code, _ = serve.stop()
            if code != 0:
                faults.append(f"--serve (tunnels) exited {code} on SIGTERM")

        if "scale" in only:
            # A cap of clients of its own is raised to the count asked, when it has one.
            cap = ["--serve-max-clients", str(args.idle)] if "--serve-max-clients" in helptext else []
            serve = Serve(harvest, work, "serve-scale", socks_pool,
                          ["--protocols", "socks5", *cap], api=has_api)
            pid = serve.process.pid
            rest_kib = vm_kib(pid, "VmRSS")

            async def scale():
                held, refused, took = await hold_idle(serve, target, args.idle, SOURCES)
                await asyncio.sleep(1)
                still = sum(1 for r, _ in held if not r.at_eof())
                figures = {"held": len(held), "refused": refused, "open_s": took,
                           "still": still, "rss": vm_kib(pid, "VmRSS"),
                           "hwm": vm_kib(pid, "VmHWM"), "status": [],
                           "files": open_file_limit(pid)}
                if has_api:
                    for _ in range(5):
                        took_s, answer = serve.status()
                        figures["status"].append(took_s * 1000)
                    figures["answer"] = answer
                figures["through"] = await through_held(held, target, 50) if held else (0, 0)
                for _, w in held:
                    w.close()
                await asyncio.sleep(2)
                figures["after"] = vm_kib(pid, "VmRSS")
                return figures

            f = asyncio.run(scale())
            print()
            print(f"{args.idle:,} idle CONNECT tunnels at once through --serve over "
                  f"{serve.upstreams} microsocks to nginx, from {SOURCES} client addresses:")
            mib = lambda kib: f"{kib / 1024:.1f}"
            per = (f"{(f['rss'] - rest_kib) / f['held']:.1f}" if f["held"] else "-")
            status = (f"{median(f['status']):.2f} (max {max(f['status']):.2f})" if has_api
                      else "not measured: no --serve-api")
            table(("figure", "value", "goal"), [
                ("tunnels held open (asked)", f"{f['held']:,} ({args.idle:,})", f"{args.idle:,}"),
                ("still open 1 s later", f"{f['still']:,}", ""),
                ("seconds to open them", f"{f['open_s']:.2f}", ""),
                ("the server's open-file limit (2 a tunnel)", f"{f['files']:,}", ""),
                ("VmRSS at rest, MiB", mib(rest_kib), ""),
                ("VmRSS with all open, MiB", mib(f["rss"]), f"< {RSS_GOAL_MIB}"),
                ("VmHWM, MiB", mib(f["hwm"]), f"< {RSS_GOAL_MIB}"),
                ("KiB a tunnel over rest", per, ""),
                ("VmRSS 2 s after all closed, MiB", mib(f["after"]), ""),
                ("GET /status with all open, ms (median of 5)", status,
                 f"< {STATUS_GOAL_MS}"),
                ("a GET through held tunnels, whole", "%d of %d" % f["through"], "all"),
            ])
            if f["refused"]:
                print("not held: " + "; ".join(f"{n:,} x {r}" for r, n in f["refused"].items()))
            # The server keeps two files a client and 33 of its own: past the machine's hard
            # limit no tunnel more can be held, by any server.
            room = (f["files"] - 33) // 2
            if f["held"] < min(args.idle, room):
                failures.append(f"scale: {f['held']:,} of {args.idle:,} tunnels held")
            if room < args.idle:
                print(f"note: with {f['files']:,} files (this machine's hard limit) the server "
                      f"has room for {room:,} tunnels; {f['held']:,} were held")
            if has_api:
                print("status with all open: " + json.dumps(f["answer"])[:600])
            code, took = serve.stop()
            if code != 0:
                faults.append(f"--serve (scale) exited {code} on SIGTERM")
            print(f"SIGTERM to exit: {took:.2f} s, status {code}")

        if "failover" in only:
            # Read again just before the server reads it: a server before this one may have
            # written its clients' outcomes into the pool, which orders it.
            order = pool_order(harvest, socks_pool, "socks5")
            serve = Serve(harvest, work, "serve-failover", socks_pool,
                          ["--protocols", "socks5", "--rotate", "round-robin", "--retries", "3"],
                          api=has_api, log=True)
            # Apart in the rotation: between two dead ones at least one live one.
            if serve.upstreams != len(order) or len(order) < 2 * args.kill:
                sys.exit(f"failover: the server has {serve.upstreams} upstreams, the pool "
                         f"{len(order)} live, {args.kill} to kill apart")
            step = len(order) // args.kill
            dead = [order[k * step][0] for k in range(args.kill)]
            killed_at = []

            def kill():
                for address in dead:
                    socks[int(address.rsplit(":", 1)[1])].kill()
                killed_at.append(time.monotonic())

            results = asyncio.run(requests_through(serve.port, target, args.failover_requests,
                                                   args.failover_concurrency, kill))
            time.sleep(0.5)
            answer = serve.status()[1] if has_api else None
            counted = serve.status("/count")[1] if has_api else None
            code, _ = serve.stop()
            if code != 0:
                faults.append(f"--serve (failover) exited {code} on SIGTERM")
            t_kill = killed_at[0]
            lines = [(t, LOG_LINE.fullmatch(text), text) for t, text in serve.lines]
            odd = [text for _, m, text in lines if not m]
            # Each dead one's failures after the kill, in the order they were logged.
            failed_at = {a: [] for a in dead}
            via_dead_after = {a: 0 for a in dead}
            for t, m, _ in lines:
                if not m or t < t_kill:
                    continue
                # Every upstream that gave way for the connection is named in its outcome.
                for at in FAILED_AT.finditer(m.group(4)):
                    if at.group(1) in failed_at:
                        # A line is logged as its connection ends: when it came, and when
                        # that connection began.
                        failed_at[at.group(1)].append((t, t - int(m.group(7)) / 1000))
                via = m.group(3).split(" ")[0]
                if via in via_dead_after:
                    via_dead_after[via] += 1
            benched_at = {a: ts[2][0] for a, ts in failed_at.items() if len(ts) >= 3}
            # Failures past the third of connections begun once the third was logged: those
            # chose an upstream benched already. Others may have chosen it just before.
            late = {a: sum(1 for _, begun in ts[3:] if begun > benched_at[a])
                    for a, ts in failed_at.items() if a in benched_at}
            noticed = max(benched_at.values()) if len(benched_at) == len(dead) else None
            before = [r for r in results if r[0] < t_kill]
            between = [r for r in results if r[0] >= t_kill and (noticed is None
                                                                  or r[0] < noticed)]
            after = [r for r in results if noticed is not None and r[0] >= noticed]
            bad = lambda rs: sum(1 for r in rs if r[2])
            wall = max(r[1] for r in results) - min(r[0] for r in results)
            print()
            print(f"{args.failover_requests:,} GETs of the page through --serve -v --retries 3 "
                  f"over {serve.upstreams} microsocks, {args.failover_concurrency} at a time, "
                  f"{args.kill} killed (SIGKILL) as request {args.failover_requests // 2:,} "
                  f"began; {wall:.1f} s:")
            noticed_text = (f"{(noticed - t_kill) * 1000:.0f} ms after the kill" if noticed
                            else "never: not every dead one was benched")
            # One begun before the kill may be cut by it, some of its answer sent: it is the
            # client's to see; one begun once the dead were benched has no excuse.
            table(("requests begun", "count", "client failures", "goal"), [
                ("before the kill", len(before), bad(before), ""),
                ("after the kill, before the last dead one was benched", len(between),
                 bad(between), ""),
                ("after every dead one was benched", len(after), bad(after), "0"),
            ])
            print(f"all dead ones benched: {noticed_text}")
            table(("dead upstream", "failures logged", "third logged after the kill",
                   "more, begun before that", "more, begun after (goal 0)",
                   "connections via it after the kill"),
                  [(a, len(failed_at[a]), f"{(benched_at[a] - t_kill) * 1000:.0f} ms"
                    if a in benched_at else "not benched",
                    max(0, len(failed_at[a]) - 3) - late.get(a, 0), late.get(a, "-"),
                    via_dead_after[a]) for a in dead])
            reasons = {}
            for r in results:
                if r[2]:
                    reasons[r[2]] = reasons.get(r[2], 0) + 1
            if reasons:
                print("client failures: " + "; ".join(f"{n} x {p}" for p, n in
                                                      sorted(reasons.items(), key=lambda x: -x[1])))
            print(f"-v lines: {len(lines):,} for {len(results):,} requests"
                  + (f"; {len(odd)} not of the form expected, e.g. {odd[0]!r}" if odd else ""))
            if answer is not None:
                print("status at the end: " + json.dumps(answer)[:600])
                print("GET /count at the end: " + json.dumps(counted)[:200])
                benched = counted.get("benched") if isinstance(counted, dict) else None
                if benched != args.kill:
                    failures.append(f"failover: /count says {benched!r} benched, "
                                    f"{args.kill} were killed")
            if bad(after):
                failures.append(f"failover: {bad(after)} failures after benching")
            if any(late.values()) or len(benched_at) != len(dead):
                failures.append("failover: a dead upstream tried once benched, or never "
                                "benched")
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("FAULT: " + fault)
    for failure in failures:
        print("FAILURE: " + failure)
    if failures or faults:
        sys.exit("a failed run or a goal's figure not measured (see above)")


if __name__ == "__main__":
    main()
