"""Helpers shared by the benchmark scripts: timing commands, free loopback ports."""
import os
import resource
import socket
import statistics
import subprocess
import time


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
