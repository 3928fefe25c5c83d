#!/usr/bin/python3
"""Commands mode against native mode on one journal directory, in one run.

usage: bench.py AUTHGAUGE_BIN JOURNAL_DIR EXPECTED_JSON WORK_DIR [COMMAND_SCRAPES NATIVE_SCRAPES STARTS]

Both modes read the same directory (`journal_directory`), count
journal_units [ssh.service], and talk only to 127.0.0.1. For each mode:
scrape latency (p50, client side, one kept-alive connection, scrapes back to
back), CPU per scrape (the exporter's utime+stime+cutime+cstime from
/proc/PID/stat over the scrapes, divided by their number: commands mode's
children are reaped by the exporter and so counted), and anonymous memory
(RssAnon, sampled every 2 ms during the scrapes) against the same binary
idle (started, nothing scraped). Besides: the first native count of the hour (from
start-up until a scrape serves the counts; CPU from start-up) and the slowest
scrape while it runs, against one journalctl run over the hour with the same
arguments, its output read through a pipe. Prints one JSON
object.
"""

import http.client
import json
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

JOURNALCTL = "/usr/bin/journalctl"
CLK_TCK = os.sysconf("SC_CLK_TCK")
UNITS = ["ssh.service"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_cpu(pid):
    """utime+stime+cutime+cstime of the process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / CLK_TCK


def rss_anon_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


class PeakSampler:
    """Samples RssAnon of a process every 2 ms until stopped."""

    def __init__(self, pid):
        self.pid, self.peak, self.stop_flag = pid, 0, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop_flag.is_set():
            try:
                self.peak = max(self.peak, rss_anon_kb(self.pid))
            except OSError:
                return
            time.sleep(0.002)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join()
        self.peak = max(self.peak, rss_anon_kb(self.pid))


class Exporter:
    def __init__(self, binary, mode, journal_dir, work_dir, log_level="warn"):
        self.port = free_port()
        self.log = os.path.join(work_dir, f"{mode}-{self.port}.log")
        config = os.path.join(work_dir, f"{mode}-{self.port}.yaml")
        with open(config, "w") as f:
            f.write(f"address: 127.0.0.1\nport: {self.port}\nlog:\n  level: {log_level}\n"
                    f"  log_path: {self.log}\njournal_units: [{', '.join(UNITS)}]\n"
                    f"journal_directory: {journal_dir}\ncollection: {mode}\n")
        env = dict(os.environ, PATH="/usr/bin:/bin")
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([binary, "-c", config], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    sys.exit(f"authgauge ({mode}) did not start; see {self.log}")
                time.sleep(0.02)
        time.sleep(0.2)  # start-up settles
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=300)

    def scrape(self):
        t0 = time.perf_counter()
        self.conn.request("GET", "/metrics")
        resp = self.conn.getresponse()
        body = resp.read().decode()
        took = time.perf_counter() - t0
        if resp.status != 200:
            sys.exit(f"scrape answered {resp.status}: {body[:300]}")
        values = {}
        for line in body.splitlines():
            if line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = float(value)
        return took, values

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def check(values, expected, mode):
    got = (values.get("ssh_login_success"), values.get("ssh_login_failed"))
    want = (expected["success"], expected["failed"])
    if got != want:
        sys.exit(f"{mode} mode counted {got}, the generator wrote {want}")


def steady(exporter, scrapes, expected, mode):
    """Back-to-back scrapes after the first: p50 latency, CPU per scrape, peak RssAnon."""
    pid = exporter.proc.pid
    latencies = []
    cpu0 = proc_cpu(pid)
    with PeakSampler(pid) as peak:
        for _ in range(scrapes):
            took, values = exporter.scrape()
            latencies.append(took)
    cpu = (proc_cpu(pid) - cpu0) / scrapes
    check(values, expected, mode)
    return {"scrapes": scrapes, "p50_ms": statistics.median(latencies) * 1e3,
            "cpu_ms": cpu * 1e3, "peak_anon_kb": peak.peak}


def journalctl_run(journal_dir):
    """One journalctl over the hour, output read through a pipe: wall and CPU seconds."""
    args = [JOURNALCTL, "--directory", journal_dir]
    for unit in UNITS:
        args += ["-u", unit]
    args += ["-o", "cat", "--since", "1 hour ago"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.PIPE)
    while p.stdout.read(1 << 16):
        pass
    p.wait()
    took = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return took, cpu, after.ru_maxrss


def main():
    binary, journal_dir, expected_json, work_dir = sys.argv[1:5]
    command_scrapes, native_scrapes, starts = (int(v) for v in (sys.argv[5:8] or [5, 500, 3]))
    expected = json.loads(expected_json)
    out = {"starts": starts}

    # Commands mode: pgrep and the real journalctl on every scrape.
    e = Exporter(binary, "commands", journal_dir, work_dir)
    try:
        out["idle_anon_kb"] = rss_anon_kb(e.proc.pid)
        _, values = e.scrape()
        check(values, expected, "commands")
        out["commands"] = steady(e, command_scrapes, expected, "commands")
    finally:
        e.stop()

    # One journalctl over the hour, as the peer of the first native collection.
    runs = [journalctl_run(journal_dir) for _ in range(starts)]
    out["journalctl"] = {"wall_ms": statistics.median(r[0] for r in runs) * 1e3,
                         "cpu_ms": statistics.median(r[1] for r in runs) * 1e3,
                         "peak_rss_kb": max(r[2] for r in runs)}

    # Native mode: the first count of the hour in a fresh exporter (it runs
    # in the background from start-up; scrapes until it is done answer at
    # once without login counts), several times; the steady state on the
    # last one.
    firsts = []
    for i in range(starts):
        e = Exporter(binary, "native", journal_dir, work_dir)
        try:
            pid = e.proc.pid
            idle = rss_anon_kb(pid)
            with PeakSampler(pid) as peak:
                first_scrape, values = e.scrape()
                while "ssh_login_success" not in values:
                    time.sleep(0.01)
                    took, values = e.scrape()
                    first_scrape = max(first_scrape, took)
                counted = time.perf_counter() - e.started
            check(values, expected, "native")
            firsts.append((counted, proc_cpu(pid), idle, peak.peak, rss_anon_kb(pid),
                           first_scrape))
            if i == starts - 1:
                out["native"] = steady(e, native_scrapes, expected, "native")
        finally:
            e.stop()
    out["native_first"] = {"wall_ms": statistics.median(f[0] for f in firsts) * 1e3,
                           "cpu_ms": statistics.median(f[1] for f in firsts) * 1e3,
                           "idle_anon_kb": firsts[-1][2], "peak_anon_kb": firsts[-1][3],
                           "after_anon_kb": firsts[-1][4],
                           "slowest_scrape_ms": max(f[5] for f in firsts) * 1e3}
    print(json.dumps(out))


if __name__ == "__main__":
    main()
