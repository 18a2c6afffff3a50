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
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import browser
import own_network
from loopback_proxy import LoopbackProxy

DEADLINE = time.monotonic() + 60  # every wait below ends by then
POLLS = 8


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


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
        proxy = LoopbackProxy()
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
