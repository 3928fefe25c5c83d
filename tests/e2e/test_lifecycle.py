"""Start-up, serving and the graceful stop of the real binary."""

import os
import resource
import signal
import socket
import threading
import time

import pytest

STOP_SEQUENCE = [
    "Stopping Server",
    "Shutting down server...",
    "Server gracefully stopped",
    "Exit exporter server completed",
]


def after(messages, first):
    """The messages from the first occurrence of `first` on."""
    return messages[messages.index(first):]


@pytest.mark.parametrize("sig,word", [(signal.SIGTERM, "terminated"), (signal.SIGINT, "interrupt")])
def test_stop_by_signal(exporter, sig, word):
    e = exporter()
    assert e.request("/metrics")[0] == 200
    status, out, err = e.stop(sig)
    assert status == 0
    assert out == f"Listening and serving authgauge on [http://127.0.0.1:{e.port}]\nShutting down server..."
    msgs = e.log_messages()
    assert after(msgs, f"service received signal: {word}") == [f"service received signal: {word}"] + STOP_SEQUENCE
    # Once the log file is set up, nothing more reaches standard error.
    assert "Stopping Server" not in err


def test_startup_lines_before_the_log_file(exporter):
    e = exporter()
    status, out, err = e.stop()
    assert err.startswith('level=info msg="authgauge version: 1.0.0\\n"\n')
    msgs = e.log_messages()
    assert "Server is running on 127.0.0.1:%d" % e.port in msgs
    i = msgs.index("authgauge sucessfully setup. SetUp running.")
    assert msgs[i + 1] == "Runing  authgauge"


def test_port_already_taken(exporter):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]
    try:
        e = exporter(port=port, start=False).start(wait=False)
        status, out, err = e.wait()
    finally:
        holder.close()
    assert status == 1
    text = f"listen tcp 127.0.0.1:{port}: bind: address already in use"
    assert err.endswith(text + "\n")
    msgs = e.log_messages()
    i = msgs.index(f"ListenAndServe Error: {text}")
    assert msgs[i + 1:] == [f"Run error: {text}"] + STOP_SEQUENCE
    # The listen error's message ends with a line feed: an empty line follows it.
    assert f"ListenAndServe Error: {text}\n\n" in e.log_text()
    assert out.endswith("Shutting down server...")


def ipv6_on_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_on_loopback(), reason="this machine has no IPv6 on loopback (::1)")
@pytest.mark.parametrize("address", ["[::1]", "::1"])
def test_listens_on_an_ipv6_address_with_or_without_brackets(exporter, address):
    e = exporter(address=address)
    assert e.request("/metrics")[0] == 200
    # That address only.
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", e.port), timeout=5).close()
    status, out, _ = e.stop()
    assert status == 0
    assert out == f"Listening and serving authgauge on [http://[::1]:{e.port}]\nShutting down server..."
    assert f"Server is running on [::1]:{e.port}" in e.log_messages()


def test_stuck_request_gets_one_second(exporter):
    slow_pgrep = "#!/bin/sh\nsleep 4\necho 1\n"
    e = exporter(pgrep=slow_pgrep)
    t = threading.Thread(target=lambda: _quiet_request(e, "/metrics"), daemon=True)
    t.start()
    time.sleep(0.5)
    began = time.monotonic()
    status, out, err = e.stop(signal.SIGTERM)
    took = time.monotonic() - began
    assert status == 0
    assert 0.9 <= took < 3.5
    msgs = e.log_messages()
    assert after(msgs, "Stopping Server") == [
        "Stopping Server", "Shutting down server...", "Server shutdown timed out",
        "Exit exporter server completed"]
    assert "[WARNING]" in next(l for l in e.log_text().splitlines() if "Server shutdown timed out" in l)


def _quiet_request(e, path):
    try:
        e.request(path, timeout=10)
    except OSError:
        pass


def test_http_basics(exporter):
    e = exporter()
    for method in ("GET", "POST", "HEAD"):
        status, headers, body = e.request("/metrics", method=method, body=b"x" * 10 if method == "POST" else None)
        assert status == 200, method
        assert headers["content-type"] == "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"
        if method == "HEAD":
            assert body == b""
    status, headers, _ = e.request("//metrics?a=1")
    assert (status, headers["location"]) == (301, "/metrics?a=1")
    status, headers, body = e.request("/nothing-here")
    assert (status, body) == (404, b"404 page not found\n")
    assert headers["x-content-type-options"] == "nosniff"


def test_many_idle_connections_cost_no_thread(exporter):
    count = 10000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < count + 100:
        pytest.skip("open-file limit too low for this test")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, count + 100), hard))
    e = exporter()
    socks = []
    try:
        # Kept alive after a request of their own...
        for i in range(200):
            s = socket.create_connection(("127.0.0.1", e.port), timeout=10)
            socks.append(s)
            s.sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
            assert s.recv(4096).startswith(b"HTTP/1.1 404")
        # ...and many more that never send anything, 50 from each of many
        # addresses (each address may keep 64 waiting).
        for i in range(count - 200):
            source = f"127.0.{1 + i // 12500}.{1 + (i // 50) % 250}"
            socks.append(socket.create_connection(("127.0.0.1", e.port), timeout=10,
                                                  source_address=(source, 0)))
        pid = e.proc.pid
        threads = int(next(l for l in open(f"/proc/{pid}/status") if l.startswith("Threads:")).split()[1])
        assert threads < 50
        # Connections waiting for a request are bounded per address (64) and
        # in total (1,024): to make room, the oldest of the address that
        # held most went. The newest are served.
        assert len(os.listdir(f"/proc/{pid}/fd")) < 1024 + 100
        assert sum(_still_open(s) for s in socks[:200]) <= 64
        socks[-1].sendall(b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n")
        assert socks[-1].recv(4096).startswith(b"HTTP/1.1 404")
        assert e.request("/metrics")[0] == 200
    finally:
        for s in socks:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    assert e.stop()[0] == 0


def _still_open(s):
    s.setblocking(False)
    try:
        return s.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        s.setblocking(True)
