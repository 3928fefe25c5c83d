"""Bounded work per request, through the real binary: scrapes share
collections (one pgrep and one journalctl at a time whatever the load), each
connection time limit closes what it should, and a flood of slow connections
from one address does not lock out a scraper on another."""

import os
import pathlib
import re
import selectors
import socket
import sys
import threading
import time

import pytest

from test_collector import children, wait_until
from test_exposition import decode_body, delimited, pb, values_from_families, values_from_text  # noqa: F401

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import flood  # noqa: E402

PROTO_DELIMITED = ("application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
                   "encoding=delimited")


def counting_pgrep(counter):
    """A pgrep that counts its runs in `counter` as it starts and finds as many
    processes as its run number, so every answer tells which collection made it."""
    return (f"#!/bin/sh\nn=$(( $(cat {counter} 2>/dev/null || echo 0) + 1 ))\n"
            f"echo $n > {counter}\nsleep 0.2\nseq $n\n")


SLOW_JOURNALCTL = "#!/bin/sh\nsleep 1\necho 'Accepted publickey'\necho 'Failed password'\n"


def runs(counter):
    try:
        return int(counter.read_text())
    except (OSError, ValueError):
        return 0


def values(body):
    return {m.group(1).decode(): float(m.group(2))
            for m in re.finditer(rb"^(ssh_\w+) (\S+)$", body, re.M)}


class ChildSampler(threading.Thread):
    """The most children of each stand-in, and threads, that process `pid`
    had at once, sampled from /proc until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.most = {"pgrep": 0, "journalctl": 0}
        self.max_threads = 0
        self.samples = 0
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            now = {"pgrep": 0, "journalctl": 0}
            for child, _ in children(self.pid):
                try:
                    args = pathlib.Path(f"/proc/{child}/cmdline").read_bytes()
                except OSError:
                    continue
                for kind in now:
                    if f"/bin/{kind}".encode() in args:
                        now[kind] += 1
            try:
                status = pathlib.Path(f"/proc/{self.pid}/status").read_text()
            except OSError:
                return
            threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
            self.max_threads = max(self.max_threads, threads)
            for kind, n in now.items():
                self.most[kind] = max(self.most[kind], n)
            self.samples += 1

    def stop(self):
        self.done.set()
        self.join()


def read_responses(socks, timeout=60):
    """Reads every socket to its end; the raw answers in socket order."""
    sel = selectors.DefaultSelector()
    data = {}
    for i, s in enumerate(socks):
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, i)
        data[i] = b""
    end = time.monotonic() + timeout
    while sel.get_map() and time.monotonic() < end:
        for key, _ in sel.select(timeout=1):
            chunk = key.fileobj.recv(65536)
            if chunk:
                data[key.data] += chunk
            else:
                sel.unregister(key.fileobj)
    return [data[i] for i in range(len(socks))]


def test_a_thousand_concurrent_scrapes_share_collections(exporter, tmp_path):
    counter = tmp_path / "runs"
    e = exporter(pgrep=counting_pgrep(counter), journalctl=SLOW_JOURNALCTL)
    sampler = ChildSampler(e.proc.pid)
    sampler.start()
    socks, before = [], []
    try:
        # At most 64 connections of one address are kept: the thousand come
        # from twenty addresses.
        for i in range(1000):
            s = socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                         source_address=(f"127.0.0.{2 + i % 20}", 0))
            before.append(runs(counter))
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            socks.append(s)
        answers = read_responses(socks)
    finally:
        sampler.stop()
        for s in socks:
            s.close()
    for i, raw in enumerate(answers):
        head, _, body = raw.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 OK"), (i, raw[:200])
        got = values(body)
        # Collected after the request arrived: by a later pgrep than any that
        # had started before it was sent.
        assert got["ssh_active_sessions"] > before[i], (i, before[i], got)
        assert (got["ssh_login_success"], got["ssh_login_failed"]) == (1, 1), (i, got)
    assert 2 <= runs(counter) <= 10  # a handful of collections served them all
    assert sampler.samples > 20
    assert sampler.most == {"pgrep": 1, "journalctl": 1}, sampler.most
    # The I/O threads, and a dozen or so of its own (logging, collection).
    assert sampler.max_threads <= 14 + flood.io_threads(e.proc.pid), sampler.max_threads
    assert wait_until(lambda: children(e.proc.pid) == [], 10), children(e.proc.pid)  # no zombies


def test_scrapes_waiting_together_share_one_collection_each_in_its_format(exporter, tmp_path, pb):
    counter = tmp_path / "runs"
    e = exporter(pgrep=counting_pgrep(counter), journalctl=SLOW_JOURNALCTL)
    answers = {}

    def scrape(name, headers):
        answers[name] = e.request("/metrics", headers=headers, timeout=30)

    first = threading.Thread(target=scrape, args=("first", {}))
    first.start()
    assert wait_until(lambda: runs(counter) == 1, 5)
    # Both arrive while the first collection runs: both wait for the next.
    waiting = [
        threading.Thread(target=scrape, args=("proto", {"Accept": PROTO_DELIMITED,
                                                        "Accept-Encoding": "gzip"})),
        threading.Thread(target=scrape, args=("text", {"Accept": "text/plain",
                                                       "Accept-Encoding": "zstd"})),
    ]
    for t in waiting:
        t.start()
    for t in [first, *waiting]:
        t.join()
    assert runs(counter) == 2

    status, headers, body = answers["first"]
    assert status == 200 and values(body)["ssh_active_sessions"] == 1

    status, headers, body = answers["proto"]
    assert status == 200
    assert headers["content-type"] == PROTO_DELIMITED + "; escaping=underscores"
    assert headers["content-encoding"] == "gzip"
    got = values_from_families(delimited(decode_body(body, "gzip"), pb), pb)
    assert got == {"ssh_active_sessions": 2, "ssh_login_failed": 1, "ssh_login_success": 1}

    status, headers, body = answers["text"]
    assert status == 200
    assert headers["content-type"].startswith("text/plain; version=0.0.4")
    assert headers["content-encoding"] == "zstd"
    got = values_from_text(decode_body(body, "zstd").decode())
    assert got == {"ssh_active_sessions": 2, "ssh_login_failed": 1, "ssh_login_success": 1}


LIMITS = "read_header_timeout: 1s\nidle_timeout: 2s\nwrite_timeout: 1s\n"


def closed_after(s, feed=None, limit=10):
    """Seconds until the peer ends the connection; `feed` is sent a byte at a
    time, one every 0.2 s, meanwhile."""
    began = time.monotonic()
    s.settimeout(0.2)
    sent = 0
    while time.monotonic() - began < limit:
        if feed and sent < len(feed):
            s.send(feed[sent:sent + 1])
            sent += 1
        try:
            if s.recv(65536) == b"":
                return time.monotonic() - began
        except socket.timeout:
            pass
        except ConnectionResetError:
            return time.monotonic() - began
    raise AssertionError("still open")


def drop_lines(e):
    return [m for m in e.log_messages() if m.startswith("closed connection from")]


@pytest.mark.parametrize("level,logged", [("debug", True), ("info", False)])
def test_a_head_that_trickles_is_closed_at_its_limit(exporter, level, logged):
    e = exporter(config=f"  level: {level}\n" + LIMITS)
    with socket.create_connection(("127.0.0.1", e.port)) as s:
        port = s.getsockname()[1]
        took = closed_after(s, feed=b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100)
    assert 0.9 <= took < 3, took
    want = [f"closed connection from 127.0.0.1:{port}: no complete request head within 1s"]
    assert wait_until(lambda: drop_lines(e) == (want if logged else []), 3), drop_lines(e)
    # The limit is on the whole head, not between bytes: a head sent in time is served.
    assert e.request("/metrics")[0] == 200


def test_a_kept_alive_connection_is_closed_when_idle(exporter):
    e = exporter(config=LIMITS)
    request = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"
    with socket.create_connection(("127.0.0.1", e.port)) as s:
        port = s.getsockname()[1]
        for pause in (0, 1.5):  # longer than the head's limit, shorter than the idle one
            time.sleep(pause)
            s.sendall(request)
            reply = b""
            while b"ssh_login_success" not in reply:
                reply += s.recv(65536)
            assert reply.startswith(b"HTTP/1.1 200 OK")
        took = closed_after(s)
    assert 1.8 <= took < 4, took
    assert wait_until(lambda: drop_lines(e) == [
        f"closed connection from 127.0.0.1:{port}: idle for 2s"], 3), drop_lines(e)


def test_a_client_that_never_reads_is_closed_at_the_write_limit(exporter):
    e = exporter(config=LIMITS)
    # Pipelined requests whose answers are never read. One scrape's answer is
    # far smaller than the socket buffers (which grow to megabytes), so
    # landing pages fill them first; then a write stops making progress.
    pages, scrapes = 2000, 5
    requests = (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" * pages +
                b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n" * scrapes)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", e.port))
    port = s.getsockname()[1]
    threading.Thread(target=_send_quietly, args=(s, requests), daemon=True).start()
    want = f"closed connection from 127.0.0.1:{port}: response write made no progress for 1s"
    try:
        assert wait_until(lambda: want in drop_lines(e), 30), drop_lines(e)
        s.settimeout(10)
        got = b""
        try:
            while chunk := s.recv(65536):
                got += chunk
        except ConnectionResetError:
            pass
        assert got.count(b"HTTP/1.1 200 OK") < pages + scrapes
    finally:
        s.close()
    assert e.request("/metrics")[0] == 200


def _send_quietly(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


FLOOD_SECONDS = 10


def test_a_slow_client_flood_does_not_lock_out_scrapes(exporter):
    e = exporter()
    scrapes, counts, sampler = flood.run(e.port, e.proc.pid, FLOOD_SECONDS, scrape_every=0.2)
    assert counts["opened"] > 1000, counts  # it was a flood
    assert counts["closed_by_peer"] > counts["opened"] - 4000, counts
    assert len(scrapes) >= FLOOD_SECONDS * 2
    for took, status, body in scrapes:
        assert status == 200, (took, status)
        assert b"ssh_active_sessions 3\n" in body
        assert took < 5, took  # answered, not locked out (figures: bench/flood)
    # Bounded: the flood's waiting connections, the scraper's and a few of
    # our own, with four for each I/O thread.
    io = flood.io_threads(e.proc.pid)
    assert sampler.max_fds <= 64 + 47 + 4 * io, sampler.max_fds
    assert sampler.max_threads <= 14 + io, sampler.max_threads
    # The default level is debug: the flood costs a few lines a second, no more.
    assert len(drop_lines(e)) <= 11 * (FLOOD_SECONDS + 2), len(drop_lines(e))
    assert e.proc.poll() is None


def test_io_threads_follow_the_cpus_it_may_use(exporter):
    # One I/O thread for each CPU that taskset leaves the exporter, at least
    # two and at most four; nothing else in it depends on the CPUs.
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 3:
        pytest.skip("needs three CPUs to tell two I/O threads from more")

    def threads_on(n):
        e = exporter(wrapper=["taskset", "-c", ",".join(map(str, cpus[:n]))])
        time.sleep(0.3)  # settled: every thread of its own has started
        count = len(os.listdir(f"/proc/{e.proc.pid}/task"))
        assert e.stop()[0] == 0
        return count

    one = threads_on(1)
    for n in range(2, min(len(cpus), 6) + 1):
        assert threads_on(n) - one == min(4, n) - 2, n
