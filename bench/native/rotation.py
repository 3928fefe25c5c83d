#!/usr/bin/python3
"""Native collection through journal rotations, on a generated hour.

usage: rotation.py AUTHGAUGE_BIN JOURNAL_DIR EXPECTED_JSON WORK_DIR [ROUNDS]

The generated files are hard-linked (or copied) into WORK_DIR/journal, and the
real systemd-journald, private to this run (a mount namespace of its own, as
the end-to-end tests start it), writes its live file beside them with a
maximum file size of 1 MiB. A native exporter counts ssh.service there. Then, in rounds of 10 sshd lines sent and scraped:
  - on demand: after each round's scrape, journald is asked to rotate
    (SIGUSR2, what `journalctl --rotate` does) and the exporter scraped again;
  - by size: rounds go on until journald has rotated by itself ROUNDS times.
Measured: the CPU time of each scrape (all the exporter's threads, from
/proc/PID/task/*/schedstat, in ns), those right after a rotation apart from
the others; their wall time; peak RssAnon (sampled every 2 ms) against the
idle exporter; and the number of times the hour was counted again (the
exporter's debug line). Every count is checked
against the generator's expected counts plus the lines sent. Prints JSON.
"""

import json
import os
import pathlib
import shutil
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
from bench import Exporter, PeakSampler, rss_anon_kb  # noqa: E402
from journald import Journald  # noqa: E402


def cpu_ns(pid):
    """CPU time of all the process's threads, in nanoseconds (schedstat)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def summary(values):
    return {"p50": statistics.median(values), "mean": statistics.fmean(values),
            "max": max(values)}


def link_tree(src, dst):
    dst.mkdir(parents=True)
    for f in pathlib.Path(src).glob("*.journal"):
        try:
            os.link(f, dst / f.name)
        except OSError:
            shutil.copy2(f, dst / f.name)


def main():
    binary, journal_dir, expected_json, work = sys.argv[1:5]
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    expected = json.loads(expected_json)
    work = pathlib.Path(work)
    journal = work / "journal"
    link_tree(journal_dir, journal)
    jd = Journald(work / "jd", max_file_size="1M", journal=journal)
    sent = [0, 0]
    serial = [0]

    def send(n):
        for _ in range(n):
            i = serial[0]
            serial[0] += 1
            if i % 4 == 0:
                jd.send(f"Accepted publickey for alice from 10.5.{i % 250}.1 port {i % 60000} "
                        f"ssh2", "ssh.service")
                sent[0] += 1
            else:
                jd.send(f"Failed password for root from 10.6.{i // 250 % 250}.{i % 250} port "
                        f"{i % 60000} ssh2", "ssh.service")
                sent[1] += 1

    e = None
    try:
        e = Exporter(binary, "native", str(journal), str(work), log_level="debug")
        pid = e.proc.pid
        _, values = e.scrape()
        while "ssh_login_success" not in values:
            time.sleep(0.05)
            _, values = e.scrape()
        idle = rss_anon_kb(pid)
        out = {"idle_anon_kb": idle}

        def mismatch(values):
            want = (expected["success"] + sent[0], expected["failed"] + sent[1])
            got = (values.get("ssh_login_success"), values.get("ssh_login_failed"))
            return f"native counted {got}, want {want}" if got != want else ""

        def check(values):
            if mismatch(values):
                sys.exit(mismatch(values))

        def written():
            # Entries in journald's files, from their headers (n_entries).
            total = 0
            for f in jd.files():
                try:
                    with open(f, "rb") as fh:
                        head = fh.read(160)
                    total += int.from_bytes(head[152:160], "little")
                except OSError:
                    pass  # rotated or removed meanwhile
            return total

        base = written()

        def settle():
            # journald has written what was sent (and maybe lines of its own).
            for _ in range(1000):
                if written() >= base + sent[0] + sent[1]:
                    return
                time.sleep(0.01)
            sys.exit("journald did not write what was sent")

        def scrape_cpu():
            c0 = cpu_ns(pid)
            took, values = e.scrape()
            cpu = (cpu_ns(pid) - c0) / 1e6
            # journald's own lines make the header count run ahead of what
            # was sent: the last few lines may land after this scrape, and
            # the next ones (not measured) must then see them.
            for _ in range(100):
                if not mismatch(values):
                    break
                time.sleep(0.05)
                _, values = e.scrape()
            check(values)
            return cpu, took * 1e3

        for kind in ("on demand", "by size"):
            after, other = [], []
            with PeakSampler(pid) as peak:
                while len(after) < rounds:
                    before = len(jd.archived())
                    send(10)
                    settle()
                    if kind == "on demand":
                        other.append(scrape_cpu())
                        jd.rotate()
                        after.append(scrape_cpu())
                    else:
                        (after if len(jd.archived()) > before else other).append(scrape_cpu())
            out[kind] = {"rotations": len(after), "other_scrapes": len(other),
                         "after_cpu_ms": summary([a[0] for a in after]),
                         "other_cpu_ms": summary([o[0] for o in other]),
                         "after_wall_ms": summary([a[1] for a in after]),
                         "peak_anon_kb": peak.peak, "archived_files": len(jd.archived())}
        log = pathlib.Path(e.log).read_text()
        out["recounts"] = log.count("last hour again")
        out["lines_sent"] = sent[0] + sent[1]
        print(json.dumps(out))
    finally:
        if e:
            e.stop()
        jd.stop()


if __name__ == "__main__":
    main()
