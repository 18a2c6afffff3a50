"""A harvest of 2000 generated pages of 20 KB from nginx on loopback: quarrix-harvest against
curl (every URL in one invocation, so one kept-alive connection) piped to grep -oE, side by
side in one run, over plain HTTP (the window's way) and over TLS (--https, a certificate made
here by openssl). Both must print the same finds. Prints median wall and CPU seconds.

Usage: harvest_compare.py BUILD_DIR [http|https]..."""
import os
import subprocess
import sys
import time
import urllib.request

from benchtools import env_with, free_port, nginx_config, same_files, timed

PAGES, RUNS = 2000, 9
PATTERN = r"[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}:[0-9]{1,5}"

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1]
schemes = sys.argv[2:] or ["http"]
out = os.path.join(here, "out", "harvest")
www = os.path.join(out, "www")
os.makedirs(os.path.join(out, "nginx"), exist_ok=True)
os.makedirs(www, exist_ok=True)

if not os.path.exists(os.path.join(www, "p%04d.html" % (PAGES - 1))):
    subprocess.run([os.path.join(build, "bench", "quarrix-corpus"), "pages", str(PAGES), "20", www],
                   check=True)


def certificate():
    """A throw-away authority and a certificate it signs for 127.0.0.1."""
    ca, key, cert = (os.path.join(out, n) for n in ("ca.pem", "server.key", "server.pem"))
    if os.path.exists(cert):
        return ca, key, cert
    run = lambda *args: subprocess.run(["openssl", *args], cwd=out, check=True,
                                       capture_output=True)
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Bench Authority",
        "-addext", "basicConstraints=critical,CA:TRUE")
    with open(os.path.join(out, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
        "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "30", "-extfile", "server.ext", "-out", "server.pem")
    return ca, key, cert


def nginx(port, tls):
    listen = f"127.0.0.1:{port}"
    if tls:
        _, key, cert = certificate()
        listen += f" ssl; ssl_certificate {cert}; ssl_certificate_key {key}"
    temp = os.path.join(out, "nginx")
    conf = nginx_config(temp, listen, www)
    return subprocess.Popen(["nginx", "-p", temp, "-c", conf])


def compare(scheme):
    tls = scheme == "https"
    port = free_port()
    server = nginx(port, tls)
    try:
        ca = certificate()[0] if tls else None
        base = f"{scheme}://127.0.0.1:{port}"
        for _ in range(100):
            try:
                if tls:
                    subprocess.run(["curl", "-sf", "--cacert", ca, "-o", "/dev/null",
                                    base + "/p0000.html"], check=True)
                else:
                    urllib.request.urlopen(base + "/p0000.html").read()
                break
            except Exception:
                time.sleep(0.1)
        sites, curlcfg = os.path.join(out, "sites.txt"), os.path.join(out, "curl.cfg")
        with open(sites, "w") as s, open(curlcfg, "w") as c:
            for i in range(PAGES):
                url = f"{base}/p{i:04d}.html"
                s.write(url + "\n")
                c.write(f'url = "{url}"\n')
        ours_out, peer_out = os.path.join(out, "finds-quarrix"), os.path.join(out, "finds-curl")
        harvest = os.path.join(build, "cli", "quarrix-harvest")
        ours = f"{harvest} --quiet {'--https ' if tls else ''}{sites} > {ours_out}"
        peer = (f"curl -s {'--cacert ' + ca + ' ' if tls else ''}-K {curlcfg} | "
                f"LC_ALL=C grep -oaE '{PATTERN}' > {peer_out}")
        env = env_with(SSL_CERT_FILE=ca) if tls else None
        # Interleaved, so that both see the same load on a shared machine.
        results = {"ours": [], "peer": []}
        for _ in range(RUNS):
            results["ours"].append(timed(ours, env=env))
            results["peer"].append(timed(peer, env=env))
    finally:
        server.terminate()
        server.wait()
    median = lambda xs: sorted(xs)[len(xs) // 2]
    ow, oc = median([w for w, _ in results["ours"]]), median([c for _, c in results["ours"]])
    pw, pc = median([w for w, _ in results["peer"]]), median([c for _, c in results["peer"]])
    finds = sum(1 for _ in open(ours_out))
    ours_name = "quarrix-harvest" + (" --https" if tls else "")
    peer_name = "curl -s -K" + (" --cacert" if tls else "") + " | grep -oE"
    print(f"{scheme}, {PAGES} pages of 20 KB, median of {RUNS}:")
    print(f"| {'tool':38} | {'wall s':>7} | {'CPU s':>6} | {'pages/s':>7} | {'wall vs curl':>12} |")
    print(f"|{'-' * 40}|{'-' * 9}|{'-' * 8}|{'-' * 9}|{'-' * 14}|")
    print(f"| {ours_name:38} | {ow:7.3f} | {oc:6.3f} | {PAGES / ow:7.0f} | {ow / pw:11.2f}x |")
    print(f"| {peer_name:38} | {pw:7.3f} | {pc:6.3f} | {PAGES / pw:7.0f} | {1:11.2f}x |")
    print(f"finds: {finds}, same finds: {'yes' if same_files(ours_out, peer_out) else 'NO'}")


for s in schemes:
    compare(s)
