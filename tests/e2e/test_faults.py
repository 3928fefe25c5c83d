"""Faults an attacker or an unlucky operator can cause from outside: thread
and descriptor limits, closed pipes, file-size limits, a stop with hung
scrapes, the scrape timeout that Prometheus announces."""

import concurrent.futures
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import BINARY, Exporter

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import flood  # noqa: E402

HUNG_JOURNALCTL = "#!/bin/sh\nexec sleep 61.25\n"


def marked_processes(marker):
    """Pids of processes whose command line holds `marker` as an argument."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            args = pathlib.Path(f"/proc/{entry}/cmdline").read_bytes().split(b"\0")
            state = pathlib.Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if marker.encode() in args and state != "Z":
            pids.append(int(entry))
    return pids


def wait_until(predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def scrape_status(port, timeout=30):
    """The status of one scrape on its own connection, or None when none came."""
    return flood.scrape_once(port, timeout=timeout)[1]


@pytest.fixture
def shared_dir():
    """A temp dir that an unprivileged user can read and write."""
    d = pathlib.Path(tempfile.mkdtemp(prefix="authgauge-"))
    d.chmod(0o777)
    yield d
    subprocess.run(["rm", "-rf", str(d)], check=False)


def test_thread_limit_refuses_with_503_and_serves_on(shared_dir):
    # Threads count against the user's process limit. Slow scrapes share one
    # collection thread, so they need no more; while other processes of the
    # same user take all the room left, not even that one can be made.
    e = Exporter(shared_dir, journalctl="#!/bin/sh\nsleep 2\necho Accepted\n",
                 wrapper=["prlimit", f"--nproc={NPROC}:{NPROC}", *AS_NOBODY])
    for p in (e.bin, e.config_path):
        p.chmod(0o755)
    hogs = []
    try:
        e.start()
        run_thread_limit_scrapes(e, hogs)
    finally:
        for h in hogs:
            h.kill()
            h.wait()
        e.kill()


NPROC = 24


def tasks_of_user(uid):
    """Threads of every process whose real user is `uid`: what the process
    limit counts."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            status = pathlib.Path(f"/proc/{entry}/status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        if int(fields["Uid"].split()[0]) == uid:
            total += int(fields["Threads"])
    return total
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def run_thread_limit_scrapes(e, hogs):
    time.sleep(0.5)  # settled: every thread of its own has started
    hogs.extend(subprocess.Popen([*AS_NOBODY, "sleep", "60"])
                for _ in range(NPROC - tasks_of_user(65534)))
    assert wait_until(lambda: tasks_of_user(65534) >= NPROC, 5)  # each hog has its user
    with concurrent.futures.ThreadPoolExecutor(60) as pool:
        statuses = list(pool.map(lambda _: scrape_status(e.port), range(60)))
    assert e.proc.poll() is None, "the exporter died"
    assert set(statuses) == {503}, statuses
    # Room again: all slow scrapes share the collection and are served.
    for h in hogs:
        h.kill()
        h.wait()
    with concurrent.futures.ThreadPoolExecutor(60) as pool:
        statuses = list(pool.map(lambda _: scrape_status(e.port), range(60)))
    assert set(statuses) == {200}, statuses
    status, _, body = e.request("/metrics")
    assert status == 200
    assert b"ssh_login_success 1" in body
    assert e.stop()[0] == 0


@pytest.mark.parametrize("nofile", [20, 32, 64])
def test_a_low_descriptor_limit_leaves_room_for_collection(exporter, nofile):
    # Each I/O thread past the first holds four descriptors of its own: under
    # a low open-file limit the exporter serves on fewer threads, rather than
    # end or leave pgrep and journalctl no pipe (an empty page).
    e = exporter(wrapper=["prlimit", f"--nofile={nofile}:{nofile}", "--"])
    for _ in range(5):
        status, _, body = e.request("/metrics")
        assert status == 200
        assert b"\nssh_active_sessions " in body
    assert e.proc.poll() is None
    assert e.stop()[0] == 0


def test_stop_with_hung_scrapes_leaves_no_child(exporter):
    e = exporter(journalctl=HUNG_JOURNALCTL)
    pool = concurrent.futures.ThreadPoolExecutor(50)
    try:
        futures = [pool.submit(scrape_status, e.port, 30) for _ in range(50)]
        # The scrapes share one collection, and so one journalctl.
        assert wait_until(lambda: len(marked_processes("61.25")) == 1, 20), \
            len(marked_processes("61.25"))
        status, _, _ = e.stop()
        assert status == 0
        assert wait_until(lambda: not marked_processes("61.25"), 3), marked_processes("61.25")
        for f in futures:
            f.result(timeout=10)
    finally:
        for pid in marked_processes("61.25"):
            os.kill(pid, signal.SIGKILL)
        pool.shutdown(wait=True)


def test_closed_output_pipes_and_failing_log_do_not_kill(exporter):
    # Every log write fails and is reported on standard error, which nobody
    # reads any more; standard output is closed as well.
    e = exporter(start=False, config="  max_size: 1EB\n", log_path="/dev/full")
    e.proc = subprocess.Popen([str(BINARY), *e.args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=e.env, cwd=e.tmp)
    e.proc.stdout.close()
    e.proc.stderr.close()
    e.wait_ready()
    for _ in range(5):
        assert e.request("/metrics")[0] == 200
    assert e.proc.poll() is None
    e.proc.send_signal(signal.SIGTERM)
    assert e.proc.wait(timeout=10) == 0


def test_file_size_limit_does_not_kill(exporter):
    # Each scrape logs the failing pgrep, so the log soon reaches the limit.
    e = exporter(wrapper=["prlimit", "--fsize=1024", "--"], pgrep="#!/bin/sh\nexit 3\n")
    for _ in range(10):
        assert e.request("/metrics")[0] == 200
    assert e.proc.poll() is None
    assert os.path.getsize(e.log_path) == 1024  # the limit was reached
    status, _, err = e.stop()
    assert status == 0
    assert f"Failed to write to log, write {e.log_path}: file too large\n" in err


def test_prometheus_scrape_timeout_bounds_a_hung_command(exporter):
    e = exporter(journalctl=HUNG_JOURNALCTL)
    began = time.monotonic()
    status, _, body = e.request("/metrics", headers={"X-Prometheus-Scrape-Timeout-Seconds": "3"})
    took = time.monotonic() - began
    assert status == 200
    # Answered before Prometheus gives up, with what could be collected.
    assert took < 3.0, took
    assert b"ssh_active_sessions 3" in body
    assert b"ssh_login_success" not in body
    assert "Failed to execute journalctl command: failed to execute journalctl: signal: killed" \
        in e.log_messages()
