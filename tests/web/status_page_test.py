"""The status page of --serve in headless Chromium: it loads, shows the upstreams, sorts and
filters them, and its figures change after a request has gone through. Everything is on
127.0.0.1: two small HTTP proxies of this script's own as upstreams, checked through the tool's
judge, a page server as the destination, Chromium driven over WebDriver by chromedriver. The
whole test runs in a network namespace of its own that holds only loopback (see own_network):
the page loads with nothing beyond the machine to reach, and no packet may have gone beyond
loopback while it ran.

Usage: status_page_test.py QUARRIX_HARVEST"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import browser
import own_network
from loopback_proxy import LoopbackProxy

DEADLINE = time.monotonic() + 100  # every wait below ends by then
started = []


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def start(cmd, **kwargs):
    process = subprocess.Popen(cmd, **kwargs)
    started.append(process)
    return process


def first_line(process, what):
    line = process.stdout.readline().decode().strip()
    if not line:
        fail(what + " said nothing: " + process.stderr.read().decode()[-2000:])
    return line


class Page(BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"the destination's page\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def until(what, check, limit=20):
    end = min(DEADLINE, time.monotonic() + limit)
    seen = None
    while time.monotonic() < end:
        seen = check()
        if seen:
            return seen
        time.sleep(0.25)
    fail(f"{what}: not seen within {limit} s (last: {seen!r})")


def main():
    harvest = sys.argv[1]
    watch = own_network.enter()
    browser.binary()
    work = tempfile.mkdtemp(prefix="quarrix-page-")
    driver = None
    try:
        proxies = [LoopbackProxy(), LoopbackProxy()]
        for p in proxies:
            p.start()
        pages = ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=pages.serve_forever, daemon=True).start()
        judge = start([harvest, "--judge-server", "0", "--judge-key",
                       os.path.join(work, "judge.key")],
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        judge_url = first_line(judge, "the judge").split()[-1]
        listed = os.path.join(work, "list.txt")
        with open(listed, "w") as f:
            f.write("".join(f"127.0.0.1:{p.port}\n" for p in proxies))
        serve = start([harvest, "--serve", "0", "--serve-api", "0", "--check-list", listed,
                       "--judge", judge_url, "--judge-key", os.path.join(work, "judge.key"),
                       "--check-private", "--protocols", "http"],
                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        serving = first_line(serve, "the server")
        if not serving.endswith("with 2 upstreams"):
            fail("both proxies are live upstreams: " + serving)
        proxy_at = serving.split()[2]
        page_url = first_line(serve, "the server").split()[-1]

        driver = browser.Driver(DEADLINE)
        driver.start_session(browser.options(work, ["--no-proxy-server"]))
        try:
            js = driver.js
            driver.go(page_url)
            until("the live count", lambda: js("return document.getElementById('live').textContent") == "2")
            rows = lambda: js("return [...document.querySelectorAll('#upstreams tr')]"
                              ".map(r => r.cells[0].textContent)")
            expected = sorted(f"127.0.0.1:{p.port}" for p in proxies)
            until("both upstreams in the table", lambda: sorted(rows()) == expected)
            # Sorted by proxy, then the other way at a second click.
            js("document.querySelector('th[data-key=proxy]').click()")
            first = rows()
            js("document.querySelector('th[data-key=proxy]').click()")
            if rows() != list(reversed(first)) or sorted(first) != expected:
                fail(f"sorting by proxy: {first} then {rows()}")
            # Filtered to one.
            js(f"const f = document.getElementById('filter'); f.value = '{proxies[1].port}';"
               "f.dispatchEvent(new Event('input'))")
            if rows() != [f"127.0.0.1:{proxies[1].port}"]:
                fail(f"filtered by port: {rows()}")
            before = js("return document.getElementById('requests').textContent")
            if before != "0":
                fail("no request yet, the page says " + repr(before))
            through = urllib.request.build_opener(
                urllib.request.ProxyHandler({"http": "http://" + proxy_at}))
            with through.open(f"http://127.0.0.1:{pages.server_port}/", timeout=20) as answer:
                if b"the destination's page" not in answer.read():
                    fail("the request through the server did not come back")
            until("the request counted on the page",
                  lambda: js("return document.getElementById('requests').textContent") == "1")
            js("const f = document.getElementById('filter'); f.value = '';"
               "f.dispatchEvent(new Event('input'))")
            until("one connection through the upstreams, in the table",
                  lambda: js("return [...document.querySelectorAll('#upstreams tr')]"
                             ".map(r => Number(r.cells[6].textContent))") in ([0, 1], [1, 0]))
            bars = js("return document.querySelectorAll('#histogram div').length")
            if bars != 9:
                fail(f"the histogram has {bars} bars")
        finally:
            driver.end_session()
        watch.check()
        print("ok: the page loads, shows both upstreams, sorts, filters, and counts a request" +
              ", with nothing beyond loopback")
    finally:
        if driver:
            driver.stop()
        for process in started:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
