"""Latency: 400 lines spread over 40 loopback servers (40 hosts), each answering 50 ms after
every request. quarrix-harvest --jobs 40 against --jobs 1 (the window's way, one line after
another): the ideal with 40 at once is 400 x 50 ms / 40 = 0.5 s. Both must print the same.

Usage: latency_compare.py QUARRIX_HARVEST"""
import asyncio
import os
import sys
import tempfile
import threading

from benchtools import free_port, same_files, timed

HOSTS, LINES, DELAY = 40, 400, 0.050


async def answer(reader, writer):
    # HTTP/1.1 with keep-alive: each request gets its page 50 ms later.
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            path = head.split(b" ", 2)[1]
            await asyncio.sleep(DELAY)
            n = int(path.strip(b"/p") or b"0")
            body = b"<td>127.0.%d.%d:%d</td>" % (n // 256, n % 256, 1000 + n)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


def serve(ports, ready):
    async def main():
        for port in ports:
            await asyncio.start_server(answer, "127.0.0.1", port, backlog=64)
        ready.set()
        await asyncio.Event().wait()

    asyncio.run(main())


def main():
    harvest = sys.argv[1]
    ports = [free_port() for _ in range(HOSTS)]
    ready = threading.Event()
    threading.Thread(target=serve, args=(ports, ready), daemon=True).start()
    ready.wait(10)
    with tempfile.TemporaryDirectory(prefix="quarrix-latency-") as work:
        compare(harvest, ports, work)


def compare(harvest, ports, work):
    sites = os.path.join(work, "sites.txt")
    with open(sites, "w") as f:
        for i in range(LINES):
            f.write(f"http://127.0.0.1:{ports[i % HOSTS]}/p{i}\n")
    out1, out40 = os.path.join(work, "jobs1"), os.path.join(work, "jobs40")
    wall40, cpu40 = timed(f"{harvest} -q --jobs 40 {sites} > {out40}", runs=5)
    wall1, cpu1 = timed(f"{harvest} -q {sites} > {out1}", runs=1)
    ideal = LINES * DELAY / HOSTS
    print(f"| {'run':28} | {'wall s':>7} | {'CPU s':>6} | {'vs ideal':>8} | {'speed-up':>8} |")
    print(f"|{'-' * 30}|{'-' * 9}|{'-' * 8}|{'-' * 10}|{'-' * 10}|")
    print(f"| {'--jobs 40 (median of 5)':28} | {wall40:7.3f} | {cpu40:6.3f} | "
          f"{wall40 / ideal:7.2f}x | {wall1 / wall40:7.1f}x |")
    print(f"| {'--jobs 1 (one run)':28} | {wall1:7.3f} | {cpu1:6.3f} | "
          f"{wall1 / ideal:7.2f}x | {1:7.1f}x |")
    lines = sum(1 for _ in open(out40))
    print(f"ideal {ideal:.2f} s; finds: {lines}; same output: "
          f"{'yes' if same_files(out1, out40) else 'NO'}")


if __name__ == "__main__":
    main()
