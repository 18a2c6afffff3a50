"""Helpers shared by the benchmark scripts: timing commands, free loopback ports, the judge."""
import os
import re
import resource
import socket
import statistics
import subprocess
import sys
import time


CLOSED_NET = "127.3."  # nothing of ours listens there; the proxies and listeners have 127.1-2
CLOSED_PORTS = (20000, 32767)  # below the system's ephemeral range: no connect lands on itself

# Every process a benchmark started, so that its end, however it comes, ends them.
started = []


def start(cmd, **kwargs):
    process = subprocess.Popen(cmd, **kwargs)
    started.append(process)
    return process


def stop(process):
    if process.returncode is None and process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start_judge(harvest, work):
    """quarrix-harvest --judge-server 0: returns the process, its URL and its key file (made
    by the judge, in work)."""
    out_path, err_path = os.path.join(work, "judge.out"), os.path.join(work, "judge.err")
    key = os.path.join(work, "judge.key")
    # Every proxy here is on loopback: the judge sees them all come from one address. Without
    # a key file of ours it would leave one in $TMPDIR.
    process = start([harvest, "--judge-server", "0", "--judge-per-client", "4096",
                     "--judge-key", key],
                    stdin=subprocess.DEVNULL, stdout=open(out_path, "wb"),
                    stderr=open(err_path, "wb"))
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open(out_path) as f:
            first = f.readline()
        if first.endswith("\n"):
            url = first.strip()
            if not re.fullmatch(r"http://127\.\d{1,3}\.\d{1,3}\.\d{1,3}:\d{1,5}/", url):
                sys.exit(f"the judge printed {url!r}, not a loopback URL")
            if not os.path.isfile(key):
                sys.exit(f"the judge made no key file {key}")
            return process, url, key
        if process.poll() is not None:
            break
        time.sleep(0.02)
    sys.exit("quarrix-harvest --judge-server 0 printed no URL within 10 s:\n"
             + open(err_path).read())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def timed(command, env=None, runs=1):
    """Runs a shell command `runs` times; returns the median wall seconds and the median CPU
    seconds (user and system, of every process it started)."""
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, env=env, executable="/bin/bash")
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime))
    return statistics.median(walls), statistics.median(cpus)


def same_files(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def env_with(**extra):
    env = dict(os.environ)
    env.update({k: str(v) for k, v in extra.items()})
    return env


def closed_addresses(count, taken, rng):
    """Addresses nothing listens on: a bind to them succeeds (and is let go at once)."""
    found = set()
    low, high = CLOSED_PORTS
    attempts = 0
    while len(found) < count:
        attempts += 1
        if attempts > count * 20:
            sys.exit("could not find enough closed loopback ports")
        host = f"{CLOSED_NET}{rng.randrange(256)}.{rng.randrange(1, 255)}"
        address = f"{host}:{rng.randint(low, high)}"
        if address in found or address in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind((host, int(address.rsplit(":", 1)[1])))
            except OSError:
                continue
        found.add(address)
    return sorted(found)


def squid_config(folder, ports, connect_ports):
    """A squid configuration for loopback, its files in folder: an http_port on 127.0.0.1 for
    each of ports, clients and targets on 127.0.0.0/8 only, CONNECT to connect_ports only
    (squid's own default would allow it to the SSL ports alone), nothing cached or kept on
    disk, no name looked up anywhere but on loopback."""
    lines = "".join(f"http_port 127.0.0.1:{p}\n" for p in ports)
    allowed = " ".join(str(p) for p in connect_ports)
    path = lambda name: os.path.join(folder, name)
    return f"""{lines}visible_hostname quarrix-bench
acl bench src 127.0.0.0/8
acl to_bench dst 127.0.0.0/8
acl tunnel_ports port {allowed}
acl CONNECT method CONNECT
http_access deny !to_bench
http_access deny CONNECT !tunnel_ports
http_access allow bench
http_access deny all
cache deny all
cache_mem 8 MB
icp_port 0
htcp_port 0
pinger_enable off
dns_nameservers 127.0.0.1
netdb_filename none
client_db off
pid_filename {path("squid.pid")}
cache_log {path("squid-cache.log")}
access_log none
cache_store_log none
logfile_rotate 0
coredump_dir {folder}
shutdown_lifetime 0 seconds
"""


def nginx_config(folder, listen, root, http="    access_log off;\n", connections=64,
                 error_log="error.log", default_type="text/html"):
    """Writes folder/nginx.conf for an nginx of the bench's own, in the foreground, every file of
    it in folder, serving root on listen (127.0.0.1:PORT and any listen parameters); http holds
    the http block's lines of the caller. Returns the file's path."""
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/{error_log};
events {{ worker_connections {connections}; }}
http {{
{http}    keepalive_requests 100000;
    keepalive_timeout 60s;
    default_type {default_type};
    client_body_temp_path {folder};
    proxy_temp_path {folder};
    fastcgi_temp_path {folder};
    uwsgi_temp_path {folder};
    scgi_temp_path {folder};
    server {{
        listen {listen};
        root {root};
    }}
}}
""")
    return conf
