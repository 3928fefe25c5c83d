"""What one client may send and hold, through the real binary: requests that
once ended the process are refused with 431, trailers and unfinished heads
cannot pin memory, and connections in any state are bounded, so that a
scraper on another address is always served. Loopback only, bounded in
count and time."""

import pathlib
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import flood  # noqa: E402

TOO_LARGE = b"HTTP/1.1 431 Request Header Fields Too Large\r\n"
IP_BIND_ADDRESS_NO_PORT = 24


def anon_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(l for l in f if l.startswith("RssAnon:")).split()[1])


class AnonSampler(threading.Thread):
    """How much the anonymous memory (KiB) of process `pid` grew at most, from
    its start until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.base = self.most = anon_kib(pid)
        self.done = threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            try:
                self.most = max(self.most, anon_kib(self.pid))
            except OSError:
                return
            self.done.wait(0.02)

    def stop(self):
        self.done.set()
        self.join()
        return self.most - self.base


def answer_of(sock, request, timeout=10):
    """Sends `request` while reading (the exporter may refuse it before it has
    all of it) and returns the head of the answer. One thread does both: a
    TLS socket cannot be written by one thread while another reads it (the
    two would share one OpenSSL connection, which is not thread-safe, and a
    read could end as if the exporter had closed the connection)."""
    sock.setblocking(False)
    end = time.monotonic() + timeout
    out = memoryview(request)
    got = b""
    try:
        while b"\r\n\r\n" not in got:
            if out:
                try:
                    out = out[sock.send(out[:16384]):]
                except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                    pass
                except OSError:
                    out = out[:0]  # refused and closed early
            try:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                got += chunk
                continue
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError, BlockingIOError):
                pass
            left = end - time.monotonic()
            if left <= 0:
                break
            select.select([sock], [sock] if out else [], [], left)
    except OSError:
        pass
    sock.close()
    return got


def plain_answer(port, request):
    return answer_of(socket.create_connection(("127.0.0.1", port)), request)


LINE = b"POST /metrics HTTP/1.1\r\nHost: x\r\n"
CRASHERS = {
    "value of 65,534 bytes": LINE + b"X-A: " + b"a" * 65534 + b"\r\n\r\n",
    "name of 70,000 bytes": LINE + b"N" * 70000 + b": v\r\n\r\n",
    "trailer field of 70,000 bytes": LINE + b"Transfer-Encoding: chunked\r\n\r\n0\r\nT: "
    + b"v" * 70000 + b"\r\n\r\n",
}


@pytest.mark.parametrize("name", list(CRASHERS))
def test_requests_that_ended_the_process_get_431(exporter, name):
    e = exporter()
    assert plain_answer(e.port, CRASHERS[name]).startswith(TOO_LARGE)
    status, _, body = e.request("/metrics")
    assert status == 200 and b"ssh_active_sessions 3\n" in body
    assert e.proc.poll() is None


def test_the_crash_request_over_tls_with_users_before_authentication(exporter, tmp_path):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key.pem",
                    "-out", "cert.pem"], cwd=tmp_path, check=True, capture_output=True)
    hashed = subprocess.run(["htpasswd", "-nbBC", "4", "", "pw"], check=True,
                            capture_output=True, text=True).stdout.strip().lstrip(":")
    (tmp_path / "web.yml").write_text(
        f"tls_server_config:\n  cert_file: {tmp_path}/cert.pem\n  key_file: {tmp_path}/key.pem\n"
        f"basic_auth_users:\n  alice: '{hashed}'\n")
    e = exporter(config=f"web_config_file: {tmp_path}/web.yml\n")
    ctx = ssl.create_default_context(cafile=str(tmp_path / "cert.pem"))

    def over_tls(request):
        raw = socket.create_connection(("127.0.0.1", e.port))
        return answer_of(ctx.wrap_socket(raw, server_hostname="127.0.0.1"), request)

    crash = b"GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + b"a" * 65534 + b"\r\n\r\n"
    assert over_tls(crash).startswith(TOO_LARGE)
    assert over_tls(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").startswith(
        b"HTTP/1.1 401 Unauthorized\r\n")
    assert e.proc.poll() is None


def test_trailers_are_bounded_like_a_head(exporter):
    e = exporter()
    sampler = AnonSampler(e.proc.pid)
    # 32 MiB of small trailer fields after the last chunk.
    trailers = b"T: " + b"v" * 60 + b"\r\n"
    request = LINE + b"Transfer-Encoding: chunked\r\n\r\n0\r\n" + trailers * ((32 << 20) // 65)
    assert plain_answer(e.port, request).startswith(TOO_LARGE)
    grew = sampler.stop()
    assert grew < 16 << 10, grew  # KiB: no copy of what was sent
    assert e.request("/metrics")[0] == 200


def open_many(port, sources, per_source, payload, whole=False):
    """Connections from each of `sources` in turn, each sending `payload`
    (with `whole`, all of it unless the exporter closes the connection first,
    else what the socket takes at once) and then nothing; returns the sockets
    (the caller closes them)."""
    socks = []
    for _ in range(per_source):
        for src in sources:
            s = socket.socket()
            s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            s.bind((src, 0))
            s.settimeout(5)
            try:
                s.connect(("127.0.0.1", port))
                if whole:
                    s.sendall(payload)
                else:
                    s.setblocking(False)
                    s.send(payload)
            except OSError:
                pass  # refused or pushed out already
            socks.append(s)
    return socks


def scrapes_for(port, seconds, every=0.2):
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        out.append(flood.scrape_once(port))
        time.sleep(every)
    return out


def test_slow_bodies_from_many_addresses_cannot_take_every_descriptor(exporter):
    # Half of 2,048 descriptors: 1,024 connections in all, 64 per address.
    e = exporter(wrapper=["prlimit", "--nofile=2048:2048", "--"])
    sampler = flood.Sampler(e.proc.pid).start()
    sources = [f"127.0.0.{i}" for i in range(2, 26)]  # 24 addresses x 70: 1,680
    head = b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"
    socks = []
    opener = threading.Thread(target=lambda: socks.extend(open_many(e.port, sources, 70, head)))
    opener.start()
    scrapes = scrapes_for(e.port, 6)
    opener.join()
    scrapes += scrapes_for(e.port, 1)
    sampler.stop()
    open_now = len(list(pathlib.Path(f"/proc/{e.proc.pid}/fd").iterdir()))
    for s in socks:
        s.close()
    assert len(socks) == 24 * 70
    for took, status, body in scrapes:
        assert status == 200, (took, status)
        assert took < 5, took
    # Past the connections: the exporter's own descriptors, and an epoll,
    # an eventfd, a timerfd and a listening descriptor for each I/O thread
    # (one a CPU it may use).
    own = 40 + 4 * flood.io_threads(e.proc.pid)
    assert sampler.max_fds <= 1024 + own, sampler.max_fds
    assert open_now <= 1024 + own, open_now
    assert e.proc.poll() is None


def test_unfinished_heads_have_a_memory_budget(exporter):
    e = exporter()
    sampler = AnonSampler(e.proc.pid)
    # 200 connections from 20 addresses, each with 1,000,000 bytes of a head
    # that never ends: 200 MB sent.
    part = LINE + b"X-A: " + b"a" * (1_000_000 - len(LINE) - 5)
    socks = open_many(e.port, [f"127.0.0.{i}" for i in range(2, 22)], 10, part, whole=True)
    took, status, _ = flood.scrape_once(e.port)
    grew = sampler.stop()
    for s in socks:
        s.close()
    assert status == 200 and took < 5, (took, status)
    # The budget (64 MiB) and what the allocator keeps past it, not 200 MB.
    assert grew < 100 << 10, grew
    assert e.proc.poll() is None
