"""Chromium as the browser tests start it: headless, over WebDriver (chromedriver), with a fresh
profile and the switches that keep it from contacting anything of its own accord. Without
them Chromium asks, within two seconds of starting, Google's update and time services, loads
the default search engine's start page and preconnects to it, fetches the optimization guide's
models, checks the profile's Google accounts, and may send its name lookups to a public
DNS-over-HTTPS server.

    driver = browser.Driver(work)           # chromedriver on a free loopback port
    driver.start_session(browser.options(work))
    driver.go(url); driver.js("return 1")
    driver.end_session()                     # Chromium has exited when this returns
"""
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.request

import own_network

# What keeps Chromium quiet, each switch for the traffic it stops.
QUIET_SWITCHES = [
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-component-extensions-with-background-pages",
    "--disable-background-networking",  # variations seed, safe browsing lists, GCM...
    "--disable-component-update",
    "--disable-sync",
    "--disable-client-side-phishing-detection",
    "--disable-domain-reliability",
    "--disable-breakpad",
    "--disable-crash-reporter",
    "--metrics-recording-only",  # metrics recorded, never sent
    "--disable-field-trial-config",
    "--no-pings",
    # DnsOverHttps: lookups sent to a public resolver; NetworkTimeServiceQuerying: the time
    # service; OptimizationHints: model downloads; PreconnectToSearch: the search engine;
    # the rest ask their own servers when used.
    "--disable-features=DnsOverHttps,NetworkTimeServiceQuerying,OptimizationHints,"
    "PreconnectToSearch,MediaRouter,Translate,AutofillServerCommunication,"
    "CertificateTransparencyComponentUpdater",
    # Google sign-in's server, which Chromium asks at start which accounts the (empty)
    # profile holds, is a closed loopback port: the question is then never sent.
    "--gaia-url=http://127.0.0.1:1/",
    # A name is never looked up: every one fails but loopback's. Names handed to a proxy are
    # not covered, hence the switches above.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
]

# The default search engine's start page is the new tab of a window chromedriver opens; a
# search engine of the profile's own, on loopback, with a blank new tab, stops that visit.
QUIET_PREFERENCES = {
    "default_search_provider_data": {"template_url_data": {
        "keyword": "loopback", "short_name": "loopback",
        "url": "http://127.0.0.1:1/?q={searchTerms}", "new_tab_url": "about:blank"}},
}


def fail(message):
    raise SystemExit("FAIL: " + message)


def binary():
    chromium = shutil.which("chromium")
    if not chromium or not shutil.which("chromedriver"):
        fail("needs Debian's chromium and chromium-driver (tools/deps.sh installs them)")
    return chromium


def options(work, switches=(), quiet=True):
    """goog:chromeOptions for a browser whose profile lives under work; quiet=False leaves out
    what keeps it from contacting anything, for showing that the checks see what it does."""
    profile = os.path.join(work, "chromium")
    args = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            f"--user-data-dir={profile}", *switches]
    chosen = {"binary": binary(), "args": args}
    if quiet:
        # The on-device models' manifest is asked for at start whatever the switches above
        # say; an empty one of its own is read in place of the download.
        manifest = os.path.join(work, "models-manifest.json")
        with open(manifest, "w") as f:
            f.write("{}")
        args += QUIET_SWITCHES + [f"--optimization-guide-manifest-override={manifest}"]
        chosen["prefs"] = QUIET_PREFERENCES
    return chosen


class Driver:
    """chromedriver on a free loopback port, and the one session the tests hold on it."""

    def __init__(self, deadline):
        # Whatever its switches, a browser may still reach out: it runs only where nothing
        # but loopback can be reached.
        if not own_network.inside():
            fail("the browser is started only inside the test's own network namespace "
                 "(own_network.enter() first)")
        self.deadline = deadline
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.process = subprocess.Popen(
            [shutil.which("chromedriver"), f"--port={self.port}", "--allowed-ips=127.0.0.1"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        end = min(deadline, time.monotonic() + 20)
        while time.monotonic() < end:
            try:
                if self.call("GET", "/status").get("ready"):
                    return
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        fail("chromedriver was not ready within 20 s")

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                         method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["value"]

    def start_session(self, chrome_options):
        self.session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "goog:chromeOptions": chrome_options}}})["sessionId"]

    def go(self, url):
        self.call("POST", f"/session/{self.session}/url", {"url": url})

    def js(self, script):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": []})

    def end_session(self):
        """Closes the browser: chromedriver answers once Chromium has quit."""
        if self.session:
            session, self.session = self.session, None
            self.call("DELETE", f"/session/{session}")

    def stop(self):
        try:
            self.end_session()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
