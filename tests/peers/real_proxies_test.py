"""The checker against proxies written elsewhere, with curl as the ground truth. In a network
namespace of its own (loopback only) it starts the tool's judge with its defaults and, on
127.0.0.1: two squids with 100 ports each (Debian's access rules, its server connections kept
alive), haproxy as a forward proxy, dante (SOCKS4 and SOCKS5), microsocks (SOCKS5), tinyproxy
(HTTP and CONNECT), and closed ports, 500 listeners in all. Then:

  1. squid's 200 ports are checked over http three runs in a row: each run finds all 200 live
     (a judge that locks out the connections squid keeps alive fails the second run);
  2. every (listener, protocol) of http, https, socks4 and socks5 is asked through with curl,
     and the same 500 are checked with all four protocols: the live pairs must be the same.

Usage: real_proxies_test.py QUARRIX_HARVEST"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = "QUARRIX_PEERS_NAMESPACE"
DEADLINE = time.monotonic() + 150  # every wait below ends by then
PROTOCOLS = ("http", "https", "socks4", "socks5")

# Fixed ports are safe: the namespace is new and nothing else listens in it.
JUDGE_PORT = 18000
SQUID_PORTS = range(20000, 20200)
HAPROXY_PORTS = range(21000, 21050)
DANTE_PORTS = range(22000, 22050)
MICROSOCKS_PORTS = range(23000, 23020)
TINYPROXY_PORTS = range(24000, 24010)
# The first half keeps the CONNECT ports of tinyproxy's sample configuration (443 and 563,
# so CONNECT to the judge is refused); the second half lists none, which allows every port.
TINYPROXY_CONNECT_ANY = range(24005, 24010)
CLOSED_PORTS = range(25000, 25000 + 500 - 200 - 50 - 50 - 20 - 10)

# What each peer is set up to serve, with curl.
SERVES = [("squid", "http", SQUID_PORTS), ("haproxy", "http", HAPROXY_PORTS),
          ("dante", "socks4", DANTE_PORTS), ("dante", "socks5", DANTE_PORTS),
          ("microsocks", "socks5", MICROSOCKS_PORTS), ("tinyproxy", "http", TINYPROXY_PORTS),
          ("tinyproxy", "https", TINYPROXY_CONNECT_ANY)]

PEERS = {"squid": "/usr/sbin/squid", "haproxy": "/usr/sbin/haproxy",
         "danted": "/usr/sbin/danted", "microsocks": "microsocks",
         "tinyproxy": "tinyproxy", "curl": "curl", "ip": "ip"}

started = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(message):
    print("SKIP: " + message)
    sys.exit(0)


def enter_namespace():
    """Runs the script again in a network namespace holding only loopback, so every server it
    starts is out of reach of the machine's network and nothing can reach beyond it."""
    if os.environ.get(MARK) == "inside":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if not shutil.which("unshare"):
        skip("no unshare here: a network namespace of its own is needed")
    if os.geteuid() != 0:
        skip("not root: squid, dante and tinyproxy are started as root inside a network "
             "namespace of the test's own")
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        skip("unshare --net refused: " + probe.stderr.strip())
    os.environ[MARK] = "inside"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--net", "--", sys.executable, *sys.argv])


def template(name, **fields):
    with open(os.path.join(HERE, name)) as f:
        return f.read().format(**fields)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def start(name, cmd, work, **kwargs):
    """A peer in the foreground as a child, in a process group of its own so that its own
    children (danted's) end with it; its output goes to a log in the work folder."""
    log = open(os.path.join(work, name + ".log"), "wb")
    process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                               start_new_session=True, **kwargs)
    process.name = name
    process.log_path = log.name
    log.close()
    started.append(process)
    return process


def stop_all():
    for process in started:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    for process in started:
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait(5)


def log_tail(process):
    try:
        with open(process.log_path, "rb") as f:
            return f.read()[-2000:].decode(errors="replace")
    except OSError as e:
        return f"(no log: {e})"


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def wait_listening(processes, ports, limit=30):
    """Until every port accepts a connection; fails when a peer has ended or time is up."""
    waiting = list(ports)
    end = min(DEADLINE, time.monotonic() + limit)
    while waiting and time.monotonic() < end:
        for process in processes:
            if process.poll() is not None:
                fail(f"{process.name} ended ({process.returncode}): {log_tail(process)}")
        waiting = [p for p in waiting if not accepts(p)]
        if waiting:
            time.sleep(0.2)
    if waiting:
        names = ", ".join(p.name for p in processes)
        fail(f"{names}: {len(waiting)} ports not listening within {limit} s "
             f"(first {waiting[0]}): {log_tail(processes[0])}")


def start_peers(work):
    os.chmod(work, 0o755)
    # squid and tinyproxy drop root for users of their own, which write their logs here.
    # squid takes at most 128 http_port lines: two of them share the 200 ports.
    squids = []
    for half in (SQUID_PORTS[:100], SQUID_PORTS[100:]):
        squid_dir = os.path.join(work, f"squid-{half[0]}")
        os.mkdir(squid_dir)
        os.chmod(squid_dir, 0o777)
        ports = "".join(f"http_port 127.0.0.1:{p}\n" for p in half)
        conf = write(os.path.join(squid_dir, "squid.conf"),
                     template("squid.conf.in", ports=ports, dir=squid_dir))
        squids.append(start(f"squid-{half[0]}", ["/usr/sbin/squid", "-N", "-f", conf], work))
        squids[-1].log_path = os.path.join(squid_dir, "cache.log")  # it says nothing else

    binds = "".join(f"    bind 127.0.0.1:{p}\n" for p in HAPROXY_PORTS)
    conf = write(os.path.join(work, "haproxy.cfg"), template("haproxy.cfg.in", binds=binds))
    haproxy = start("haproxy", ["/usr/sbin/haproxy", "-db", "-f", conf], work)

    internals = "".join(f"internal: 127.0.0.1 port = {p}\n" for p in DANTE_PORTS)
    conf = write(os.path.join(work, "danted.conf"),
                 template("danted.conf.in", internals=internals,
                          log=os.path.join(work, "danted-own.log")))
    dante = start("danted", ["/usr/sbin/danted", "-f", conf,
                             "-p", os.path.join(work, "danted.pid")], work)

    micro = [start(f"microsocks-{p}", ["microsocks", "-i", "127.0.0.1", "-p", str(p)], work)
             for p in MICROSOCKS_PORTS]

    tiny_dir = os.path.join(work, "tinyproxy")
    os.mkdir(tiny_dir)
    os.chmod(tiny_dir, 0o777)
    tiny = []
    for p in TINYPROXY_PORTS:
        connect_ports = "" if p in TINYPROXY_CONNECT_ANY else \
            "ConnectPort 443\nConnectPort 563\n"
        conf = write(os.path.join(tiny_dir, f"tinyproxy-{p}.conf"),
                     template("tinyproxy.conf.in", port=p, connect_ports=connect_ports,
                              pid=os.path.join(tiny_dir, f"tinyproxy-{p}.pid")))
        tiny.append(start(f"tinyproxy-{p}", ["tinyproxy", "-d", "-c", conf], work))

    wait_listening(squids, SQUID_PORTS)
    wait_listening([haproxy], HAPROXY_PORTS)
    wait_listening([dante], DANTE_PORTS)
    wait_listening(micro, MICROSOCKS_PORTS)
    wait_listening(tiny, TINYPROXY_PORTS)
    for p in CLOSED_PORTS:
        if accepts(p):
            fail(f"port {p} should be closed, but something listens there")


def kind_of(port):
    for kind, ports in (("squid", SQUID_PORTS), ("haproxy", HAPROXY_PORTS),
                        ("dante", DANTE_PORTS), ("microsocks", MICROSOCKS_PORTS),
                        ("tinyproxy", TINYPROXY_PORTS), ("closed", CLOSED_PORTS)):
        if port in ports:
            return kind
    return "?"


def start_judge(harvest, work):
    judge = start("judge", [harvest, "--judge-server", f"127.0.0.1:{JUDGE_PORT}"], work,
                  env=dict(os.environ, TMPDIR=work))
    url = f"http://127.0.0.1:{JUDGE_PORT}/"
    end = min(DEADLINE, time.monotonic() + 20)
    while time.monotonic() < end:
        if judge.poll() is not None:
            fail(f"the judge ended ({judge.returncode}): {log_tail(judge)}")
        status, body, _ = ask(["curl", "-q", "-s", "-o", "-", "--max-time", "3",
                               "-w", "\n%{http_code}", url + "?ready"])
        if status == 200 and "REMOTE_ADDR = 127.0.0.1" in body:
            return url
        time.sleep(0.2)
    fail("the judge did not answer within 20 s: " + log_tail(judge))


def ask(cmd):
    """curl's status and body for a -w "\\n%{http_code}" run, and its exit code."""
    done = subprocess.run(cmd, capture_output=True, timeout=30)
    out = done.stdout.decode(errors="replace")
    body, _, code = out.rpartition("\n")
    return (int(code) if code.isdigit() else 0), body, done.returncode


VIA = {"http": "proxy = http://127.0.0.1:{port}\n",
       "https": "proxytunnel\nproxy = http://127.0.0.1:{port}\n",
       "socks4": "socks4 = 127.0.0.1:{port}\n",
       "socks5": "socks5 = 127.0.0.1:{port}\n"}


def curl_pass(judge_url, pairs, folder, parallel):
    """One curl for every pair, parallel transfers at a time (a process each would spend more
    on starting curls than the transfers take): for each, whether the judge's echo of a query
    of its own came back through it, and what curl saw."""
    os.makedirs(folder, exist_ok=True)
    config = []
    queries = {}
    for n, (port, protocol) in enumerate(pairs):
        query = f"{n}-{uuid.uuid4().hex}"
        queries[query] = (n, (port, protocol))
        config.append(("next\n" if n else "") + VIA[protocol].format(port=port) +
                      f'url = "{judge_url}?{query}"\noutput = "{folder}/{n}"\n'
                      'max-time = 3\nsilent\n'
                      'write-out = "%{exitcode} %{http_code} %{url}\\n"\n')
    listed = write(os.path.join(folder, "curl.config"), "".join(config))
    # --parallel-immediate: no transfer waits to share another's connection.
    done = subprocess.run(["curl", "-q", "--parallel", "--parallel-immediate",
                           "--parallel-max", str(parallel), "-K", listed],
                          capture_output=True, timeout=max(10, DEADLINE - time.monotonic()))
    seen = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        exit_code, status, url = (line.split(" ", 2) + ["", ""])[:3]
        query = url.rpartition("?")[2]
        if query not in queries:
            continue
        n, pair = queries[query]
        try:
            with open(f"{folder}/{n}", "rb") as f:
                body = f.read().decode(errors="replace")
        except OSError:
            body = ""
        live = status == "200" and "\nREMOTE_ADDR = 127.0.0.1\n" in body and query in body
        seen[pair] = (live, f"status {status}, curl exit {exit_code}",
                      "JUDGE_BUSY = " in body or status == "503")
    missing = [pair for pair in pairs if pair not in seen]
    if missing:
        fail(f"curl said nothing of {len(missing)} pairs (first {missing[0]}), exit "
             f"{done.returncode}: {done.stderr.decode(errors='replace')[-1000:]}")
    return seen


def curl_truth(judge_url, ports, work):
    """Every (port, protocol) through curl, 64 transfers at a time. A burst of them can find
    the judge at its caps, which says nothing of a proxy: a pair that failed where another
    port of the same peer and protocol came through, or that brought the judge's refusal for
    its caps (or any 503), is asked again, 16 at a time, up to two more times, once the
    burst's connections have had a moment to close. A peer and protocol that never came
    through are not asked again (most of them wait out curl's time-out)."""
    pending = [(port, protocol) for port in ports for protocol in PROTOCOLS]
    truth = {}
    times = []
    for attempt, parallel in enumerate((64, 16, 16)):
        began = time.monotonic()
        seen = curl_pass(judge_url, pending, os.path.join(work, f"curl-{attempt}"), parallel)
        times.append(f"{len(pending)} in {time.monotonic() - began:.1f} s")
        for pair, (live, what, _) in seen.items():
            if live or pair not in truth:
                truth[pair] = (live, what)
        came_through = {(kind_of(port), protocol) for (port, protocol), (live, _) in
                        truth.items() if live}
        pending = [pair for pair, (live, _, busy) in seen.items() if not live and
                   (busy or (kind_of(pair[0]), pair[1]) in came_through)]
        if not pending:
            break
        time.sleep(0.5)
    return truth, times


def check(harvest, work, name, ports, protocols, output_format):
    """One run of --check-list over ports: the live (port, protocol) pairs it prints, the
    reasons of its report by pair, its wall time, and what went wrong when it failed."""
    listed = write(os.path.join(work, name + ".list"),
                   "".join(f"127.0.0.1:{p}\n" for p in ports))
    report = os.path.join(work, name + ".report")
    cmd = [harvest, "--check-list", listed, "--judge", f"http://127.0.0.1:{JUDGE_PORT}/",
           "--check-private", "--protocols", ",".join(protocols), "--check-report", report]
    if output_format:
        cmd += ["--format", output_format]
    began = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, timeout=max(10, DEADLINE - began),
                          env=dict(os.environ, TMPDIR=work))
    took = time.monotonic() - began
    if done.returncode != 0:
        return set(), {}, took, \
            f"exit {done.returncode}: {done.stderr.decode(errors='replace')[-1000:].strip()}"
    live = set()
    for line in done.stdout.decode().splitlines():
        protocol, _, address = line.rpartition("://")
        if not output_format:
            protocol = protocols[0]
        live.add((int(address.rpartition(":")[2]), protocol))
    reasons = {}
    with open(report) as f:
        for row in list(f)[1:]:
            cells = row.rstrip("\n").split("\t")
            if len(cells) >= 4:
                reasons[(int(cells[0].rpartition(":")[2]), cells[1])] = \
                    f"{cells[2]} {cells[3]}".strip()
    return live, reasons, took, None


def main():
    enter_namespace()
    harvest = sys.argv[1]
    missing = [name for name, path in PEERS.items() if not shutil.which(path)]
    if missing:
        fail("needs " + ", ".join(missing) + " (tools/deps.sh installs them)")
    work = tempfile.mkdtemp(prefix="quarrix-peers-")
    failures = []
    try:
        judge_url = start_judge(harvest, work)
        start_peers(work)
        listeners = [*SQUID_PORTS, *HAPROXY_PORTS, *DANTE_PORTS, *MICROSOCKS_PORTS,
                     *TINYPROXY_PORTS, *CLOSED_PORTS]

        # squid keeps its connections to the judge alive from one run to the next.
        for run in (1, 2, 3):
            live, reasons, took, error = check(harvest, work, f"squid-{run}", SQUID_PORTS,
                                               ["http"], None)
            print(f"squid run {run}: {len(live)} of {len(SQUID_PORTS)} live in {took:.1f} s")
            if error:
                failures.append(f"squid run {run}: {error}")
            elif len(live) != len(SQUID_PORTS):
                dead = sorted(set(SQUID_PORTS) - {port for port, _ in live})
                why = sorted({reasons.get((p, "http"), "no report row") for p in dead})
                failures.append(f"squid run {run}: {len(live)} of {len(SQUID_PORTS)} live; "
                                f"the dead ones: {'; '.join(why)}")

        truth, times = curl_truth(judge_url, listeners, work)
        expected = {pair for pair, (live, _) in truth.items() if live}
        print(f"curl: {len(expected)} of {len(truth)} pairs live; "
              f"asked {', then '.join(times)}")
        found, reasons, took, error = check(harvest, work, "all", listeners, list(PROTOCOLS),
                                            "url")
        print(f"check of all four protocols: {len(found)} live in {took:.1f} s")
        if error:
            failures.append(f"the check of all four protocols: {error}")

        print(f"{'kind':<11}" + "".join(f"{p:>16}" for p in PROTOCOLS) + "   (curl/check)")
        for kind in ("squid", "haproxy", "dante", "microsocks", "tinyproxy", "closed"):
            ports = [p for p in listeners if kind_of(p) == kind]
            cells = []
            for protocol in PROTOCOLS:
                by_curl = sum((p, protocol) in expected for p in ports)
                by_check = sum((p, protocol) in found for p in ports)
                cells.append(f"{by_curl}/{by_check} of {len(ports)}")
            print(f"{kind:<11}" + "".join(f"{c:>16}" for c in cells))

        groups = {}
        for port, protocol in sorted(expected ^ found):
            groups.setdefault((kind_of(port), protocol), []).append(port)
        for (kind, protocol), ports in sorted(groups.items()):
            for port in ports[:5]:  # a few of each kind and protocol say enough
                said = "curl live, check dead" if (port, protocol) in expected \
                    else "check live, curl dead"
                print(f"  differs: {kind} 127.0.0.1:{port} {protocol}: {said} "
                      f"(curl: {truth[(port, protocol)][1]}; check: "
                      f"{reasons.get((port, protocol), 'no report row')})")
        if groups:
            failures.append("curl and the check differ on " + ", ".join(
                f"{kind} {protocol} ({len(ports)})"
                for (kind, protocol), ports in sorted(groups.items())))
        # Two sets empty alike would agree: curl must find each peer serving what it was
        # set up for, on every port.
        for kind, protocol, ports in SERVES:
            short = [p for p in ports if (p, protocol) not in expected]
            if short:
                failures.append(f"curl found {kind} {protocol} dead on {len(short)} of "
                                f"{len(ports)} ports (first {short[0]}: "
                                f"{truth[(short[0], protocol)][1]}): the peer, or the judge "
                                "behind it, is not working")
    finally:
        stop_all()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        fail("\n  ".join(failures))
    print("ok: squid live three runs in a row, and the check agrees with curl on every pair")


if __name__ == "__main__":
    main()
