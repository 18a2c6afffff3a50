"""Chromium as the browser tests start it contacts nothing but loopback. It is handed a proxy
of this script's own, which records the host and port of every request and CONNECT it receives
and forwards only those for 127.0.0.1; it loads a page that asks its server a few times for
news, as the status page does, and is closed. The proxy must have seen the page (so the
browser did go through it) and nothing but the page's server: a browser behind a proxy hands
it the names of the services it asks of its own accord, which no resolver rule covers. In a
network namespace of the test's own, which looks connected and where every address leads to
loopback, no packet may have gone anywhere else either.

Usage: browser_contacts_test.py [--bare]
  --bare  leaves out the switches that keep Chromium quiet: the test then fails, which shows
          that it sees what Chromium does of its own accord."""
import shutil
import socket
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import browser
import own_network

DEADLINE = time.monotonic() + 60  # every wait below ends by then
POLLS = 8


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class RecordingProxy(threading.Thread):
    """An HTTP proxy that notes the method, host and port of each request line (absolute form
    or CONNECT) and forwards a request only to 127.0.0.1; anything else is answered 403 and
    goes nowhere."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.requests = []

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def seen(self):
        with self.lock:
            return list(self.requests)

    def serve(self, client):
        with client:
            client.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    head += chunk
            except OSError:
                return
            head = head.partition(b"\r\n\r\n")[0]
            lines = head.split(b"\r\n")
            parts = lines[0].decode("latin-1").split(" ")
            if len(parts) != 3:
                return
            method, target, version = parts
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                host, port, path = host.strip("[]"), int(port) if port.isdigit() else 0, ""
            else:
                url = urlsplit(target)
                host, port = url.hostname or "", url.port or 80
                path = (url.path or "/") + ("?" + url.query if url.query else "")
            with self.lock:
                self.requests.append((method, host, port))
            if method == "CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            fields = [f for f in lines[1:] if not f.lower().startswith((b"proxy-",
                                                                        b"connection:"))]
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as up:
                    up.sendall(f"{method} {path} {version}\r\n".encode() +
                               b"".join(f + b"\r\n" for f in fields) +
                               b"Connection: close\r\n\r\n")
                    while True:
                        chunk = up.recv(65536)
                        if not chunk:
                            break
                        client.sendall(chunk)
            except OSError:
                return


# The page asks its server for news a few times, as the status page polls its API, then
# says it is done: the browser lives through a session like the status page's.
PAGE = f"""<!doctype html><title>contacts</title><p id=state>polling</p><script>
let n = 0;
function poll() {{
  fetch('/poll?n=' + n).then(() => {{
    if (++n < {POLLS}) {{ setTimeout(poll, 150); return; }}
    fetch('/done').then(() => {{ document.getElementById('state').textContent = 'done'; }});
  }});
}}
poll();
</script>""".encode()


def page_server():
    done = threading.Event()

    class Page(BaseHTTPRequestHandler):
        def do_GET(self):
            body = PAGE if self.path == "/" else b"{}"
            self.send_response(200 if self.path != "/favicon.ico" else 404)
            self.send_header("Content-Type", "text/html" if self.path == "/" else
                             "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            if self.path == "/done":
                done.set()

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, done


def main():
    bare = sys.argv[1:] == ["--bare"]
    watch = own_network.enter()
    work = tempfile.mkdtemp(prefix="quarrix-contacts-")
    driver = None
    try:
        proxy = RecordingProxy()
        proxy.start()
        pages, done = page_server()
        driver = browser.Driver(DEADLINE)
        # <-loopback> takes away the bypass Chromium gives loopback, so that the page too goes
        # through the proxy, which shows the proxy is in the browser's way.
        driver.start_session(browser.options(
            work, [f"--proxy-server=http://127.0.0.1:{proxy.port}",
                   "--proxy-bypass-list=<-loopback>"], quiet=not bare))
        driver.go(f"http://127.0.0.1:{pages.server_port}/")
        if not done.wait(max(0.0, min(20.0, DEADLINE - time.monotonic()))):
            fail(f"the page did not finish its {POLLS} polls within 20 s")
        driver.end_session()

        seen = proxy.seen()
        page = ("GET", "127.0.0.1", pages.server_port)
        if page not in seen:
            fail("the page did not come through the proxy: " + repr(seen))
        # Not even another loopback port: a service moved there is still asked.
        others = sorted({f"{m} {h}:{p}" for m, h, p in seen if (h, p) != page[1:]})
        if others:
            fail("the proxy was asked for hosts besides the page's: " + ", ".join(others))
        watch.check()
        print(f"ok: {len(seen)} requests through the proxy, all for the page's server" +
              ", and no packet beyond loopback")
    finally:
        if driver:
            driver.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
