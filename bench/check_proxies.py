"""Loopback stand-ins for the proxies a check meets: live HTTP forward proxies and silent
listeners.

A live proxy takes one request in absolute form (GET http://127.0.0.1:8080/path HTTP/1.1), connects
to host:port from its own address, so that the judge sees the proxy's address and not the
checker's, sends GET /path HTTP/1.1 with the client's headers as they came (elite: it adds and
removes nothing), relays the answer and closes. Only 127.x hosts written as numbers are
forwarded; anything else gets 403, and no name is ever resolved.

A silent listener listens and never accepts: a connect succeeds and the request goes into the
kernel's queue, so the checker waits for its time-out.

Usage:
  check_proxies.py serve [--live N] [--silent M]
      Binds N proxies and M silent listeners on 127.x addresses (ports the system picks),
      prints "live ip:port" and "silent ip:port" lines, then "ready", and serves until
      SIGTERM, SIGINT or the end of standard input (so it goes when the parent goes).
  check_proxies.py selftest
      Checks the proxies and listeners with curl -x and raw requests against a small judge
      of its own."""
import argparse
import asyncio
import ipaddress
import os
import resource
import signal
import socket
import subprocess
import sys
import time

HEAD_LIMIT = 64 * 1024
# Each class of target on its own 127.x hosts, as proxies sit on many machines.
LIVE_NET, SILENT_NET = "127.1.0.", "127.2.0."
HOSTS_PER_NET = 50
SILENT_BACKLOG = 4096  # several runs' connections pile up unaccepted


def raise_nofile():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def loopback_number(host):
    try:
        address = ipaddress.IPv4Address(host)
    except ValueError:
        return False
    return address.is_loopback


def split_target(target):
    """http://127.0.0.1:8080/path -> (127.0.0.1, 8080, /path); None when it is not that form."""
    if not target.lower().startswith(b"http://"):
        return None
    rest = target[7:]
    slash = rest.find(b"/")
    authority, path = (rest, b"/") if slash < 0 else (rest[:slash], rest[slash:])
    host, colon, port = authority.rpartition(b":")
    if not colon:
        host, port = authority, b"80"
    try:
        number = int(port)
    except ValueError:
        return None
    if not 0 < number < 65536:
        return None
    return host.decode("latin-1"), number, path


async def refuse(writer, status, reason):
    body = reason.encode() + b"\n"
    writer.write(b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % (status, reason.encode(), len(body)) + body)
    await writer.drain()


async def relay_answer(upstream, writer):
    # With a Content-Length the answer ends there, whatever the server does with the
    # connection afterwards; without one it ends when the server closes.
    head = await upstream.readuntil(b"\r\n\r\n")
    writer.write(head)
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    if length is not None:
        if length:
            writer.write(await upstream.readexactly(length))
    else:
        while block := await upstream.read(65536):
            writer.write(block)
            await writer.drain()
    await writer.drain()


def make_proxy(own_host, stats):
    async def handle(reader, writer):
        upstream_writer = None
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            request_line, _, headers = head.partition(b"\r\n")
            parts = request_line.split(b" ")
            if len(parts) != 3 or not parts[2].startswith(b"HTTP/"):
                stats["bad"] += 1
                await refuse(writer, 400, "Bad Request")
                return
            method, target, version = parts
            where = split_target(target)
            if where is None:
                stats["bad"] += 1
                await refuse(writer, 400, "Bad Request")
                return
            host, port, path = where
            if not loopback_number(host):
                stats["refused"] += 1
                await refuse(writer, 403, "Forbidden")
                return
            body = b""
            for line in headers.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    body = await reader.readexactly(int(value.strip()))
            try:
                upstream, upstream_writer = await asyncio.open_connection(
                    host, port, local_addr=(own_host, 0))
            except OSError:
                stats["unreachable"] += 1
                await refuse(writer, 502, "Bad Gateway")
                return
            upstream_writer.write(b" ".join((method, path, version)) + b"\r\n" + headers + body)
            await upstream_writer.drain()
            await relay_answer(upstream, writer)
            stats["forwarded"] += 1
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError,
                ValueError):
            stats["broken"] += 1
        finally:
            if upstream_writer is not None:
                upstream_writer.close()
            writer.close()

    return handle


def silent_listener(host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((host, 0))
    s.listen(SILENT_BACKLOG)
    return s


async def start_proxies(count, stats):
    servers, addresses = [], []
    for i in range(count):
        host = LIVE_NET + str(1 + i % HOSTS_PER_NET)
        server = await asyncio.start_server(make_proxy(host, stats), host, 0, backlog=1024,
                                            limit=HEAD_LIMIT)
        servers.append(server)
        addresses.append(f"{host}:{server.sockets[0].getsockname()[1]}")
    return servers, addresses


def start_silent(count):
    sockets, addresses = [], []
    for i in range(count):
        s = silent_listener(SILENT_NET + str(1 + i % HOSTS_PER_NET))
        sockets.append(s)
        host, port = s.getsockname()
        addresses.append(f"{host}:{port}")
    return sockets, addresses


def new_stats():
    return dict(forwarded=0, refused=0, bad=0, unreachable=0, broken=0)


async def serve(live, silent):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    # The parent holds our standard input; its end (the parent gone) is our end too.
    loop.add_reader(sys.stdin.fileno(), lambda: os.read(sys.stdin.fileno(), 4096) or stop.set())
    stats = new_stats()
    servers, live_addresses = await start_proxies(live, stats)
    sockets, silent_addresses = start_silent(silent)
    out = sys.stdout
    out.writelines(f"live {a}\n" for a in live_addresses)
    out.writelines(f"silent {a}\n" for a in silent_addresses)
    out.write("ready\n")
    out.flush()
    await stop.wait()
    for server in servers:
        server.close()
    for s in sockets:
        s.close()
    print(" ".join(f"{k} {v}" for k, v in stats.items()), file=sys.stderr)


# --- self-test -----------------------------------------------------------------------------

async def tiny_judge(reader, writer):
    # Echoes the request as the project's judge does, enough to see what a proxy passed on.
    try:
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        body = [lines[0]]
        headers = [line for line in lines[1:] if line]
        body += headers
        for line in headers:
            name, _, value = line.partition(":")
            body.append(f"HTTP_{name.strip().upper().replace('-', '_')} = {value.strip()}")
        body.append(f"REMOTE_ADDR = {writer.get_extra_info('peername')[0]}")
        data = ("\n".join(body) + "\n").encode("latin-1")
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                     b"\r\n" % len(data) + data)
        await writer.drain()
        # Keeps the connection open until the client goes, as a keep-alive server would: the
        # proxy must end the answer at its length, not at the close.
        await asyncio.wait_for(reader.read(), 3)
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.TimeoutError):
        pass
    finally:
        writer.close()


async def raw_request(address, request, limit=5):
    host, port = address.rsplit(":", 1)
    reader, writer = await asyncio.open_connection(host, int(port))
    try:
        writer.write(request)
        await writer.drain()
        return await asyncio.wait_for(reader.read(), limit)
    finally:
        writer.close()


async def curl(*args):
    start = time.perf_counter()
    process = await asyncio.create_subprocess_exec(
        "curl", "-s", *args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out, _ = await asyncio.wait_for(process.communicate(), 10)
    return process.returncode, out, time.perf_counter() - start


async def selftest():
    raise_nofile()
    failures = []

    def expect(what, ok):
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            failures.append(what)

    stats = new_stats()
    judge = await asyncio.start_server(tiny_judge, "127.0.0.1", 0)
    judge_url = f"http://127.0.0.1:{judge.sockets[0].getsockname()[1]}/"
    servers, proxies = await start_proxies(3, stats)
    sockets, silent = start_silent(2)
    closed_sock = socket.socket()
    closed_sock.bind(("127.3.0.1", 0))
    closed = "%s:%d" % closed_sock.getsockname()
    closed_sock.close()  # bound and let go: nothing listens there

    for proxy in proxies:
        code, out, took = await curl("-x", f"http://{proxy}", "--max-time", "2",
                                     "-w", "\n%{http_code}", judge_url + "?t=" + proxy)
        text = out.decode("latin-1")
        expect(f"curl -x {proxy}: 200 from the judge in {took:.2f} s (kept-alive judge)",
               code == 0 and text.endswith("\n200") and took < 2)
        expect(f"curl -x {proxy}: the judge saw origin form and the proxy's address",
               f"GET /?t={proxy} HTTP/1.1" in text
               and f"REMOTE_ADDR = {proxy.split(':')[0]}" in text)

    # Elite: what the judge saw is what the client sent, header for header.
    judge_port = judge.sockets[0].getsockname()[1]
    sent = [f"Host: 127.0.0.1:{judge_port}", "User-Agent: selftest", "X-Token: k9Q2",
            "Connection: close"]
    request = (f"GET http://127.0.0.1:{judge_port}/p?q=1 HTTP/1.1\r\n" + "\r\n".join(sent)
               + "\r\n\r\n").encode()
    answer = (await raw_request(proxies[0], request)).decode("latin-1")
    echo = answer.partition("\r\n\r\n")[2].splitlines()
    seen = [line for line in echo[1:] if ": " in line and not line.startswith("HTTP_")]
    expect("raw request: 200 and origin form", answer.startswith("HTTP/1.1 200")
           and echo[:1] == ["GET /p?q=1 HTTP/1.1"])
    expect(f"raw request: headers passed unchanged, none added ({len(seen)} seen)", seen == sent)

    for target in ("http://localhost:80/", "http://127.0.0.1.x:80/"):
        answer = await raw_request(proxies[1], f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        expect(f"{target} refused with 403, nothing connected", answer.startswith(b"HTTP/1.1 403"))
    answer = await raw_request(proxies[1], b"GET /relative HTTP/1.1\r\nHost: x\r\n\r\n")
    expect("origin form refused with 400", answer.startswith(b"HTTP/1.1 400"))
    answer = await raw_request(proxies[2], f"GET http://{closed}/ HTTP/1.1\r\n\r\n".encode())
    expect("a closed upstream gives 502", answer.startswith(b"HTTP/1.1 502"))

    # A silent listener: the connect succeeds, no answer comes, curl times out (28).
    for address in silent:
        code, _, took = await curl("-x", f"http://{address}", "--max-time", "0.5", judge_url)
        expect(f"silent {address}: curl timed out (exit {code}) after {took:.2f} s",
               code == 28 and took >= 0.45)
    code, _, took = await curl("-x", f"http://{closed}", "--max-time", "2", judge_url)
    expect(f"closed {closed}: refused at once (exit {code}, {took:.2f} s)", code == 7 and took < 1)
    code, _, _ = await curl("-x", f"http://{silent[0]}", "--connect-timeout", "0.5",
                            "--max-time", "0.5", judge_url)
    expect("the silent listener still takes connections after several", code == 28)

    for server in servers:
        server.close()
    for s in sockets:
        s.close()
    judge.close()
    expect(f"proxy counters: {stats}", stats["forwarded"] == 4 and stats["refused"] == 2
           and stats["bad"] == 1 and stats["unreachable"] == 1)
    print("self-test:", "FAILED " + str(len(failures)) if failures else "passed")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--live", type=int, default=500)
    s.add_argument("--silent", type=int, default=2000)
    sub.add_parser("selftest")
    args = parser.parse_args()
    if args.mode == "selftest":
        sys.exit(asyncio.run(asyncio.wait_for(selftest(), 60)))
    raise_nofile()
    asyncio.run(serve(args.live, args.silent))


if __name__ == "__main__":
    main()
