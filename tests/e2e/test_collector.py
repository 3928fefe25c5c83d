"""The SSH collector through the real binary: the three gauges, every failure of the
host commands with its log line, and no zombies, leaked descriptors or blocked
requests while the commands run."""

import http.client
import os
import pathlib
import signal
import socket
import threading
import time

import pytest

# Scrapes in the descriptor-leak check; raise it for a longer soak.
LEAK_SCRAPES = int(os.environ.get("AUTHGAUGE_E2E_LEAK_SCRAPES", "1000"))

GOLDEN = """\
# HELP ssh_active_sessions Number of active SSH sessions
# TYPE ssh_active_sessions gauge
ssh_active_sessions 3
# HELP ssh_login_failed Number of failed SSH login attempts
# TYPE ssh_login_failed gauge
ssh_login_failed 2
# HELP ssh_login_success Number of successful SSH login attempts
# TYPE ssh_login_success gauge
ssh_login_success 1
"""

ACTIVE_ONLY = """\
# HELP ssh_active_sessions Number of active SSH sessions
# TYPE ssh_active_sessions gauge
ssh_active_sessions 2
"""

# Both stand-ins record their arguments, one per line, next to themselves.
RECORD_ARGS = 'for a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.args"\n'


def error_lines(e):
    return [line.split("]:  ", 1)[1] for line in e.log_text().splitlines()
            if line.startswith("[ERROR]") and "]:  " in line]


def children(pid):
    """Processes whose parent is `pid`, zombies included."""
    out = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append((int(entry.name), fields[0]))
    return out


def wait_until(check, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.02)
    return check()


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def test_three_gauges_in_the_golden_exposition(exporter):
    e = exporter(pgrep="#!/bin/sh\n" + RECORD_ARGS + "printf '101\\n202\\n303\\n'\n",
                 journalctl="#!/bin/sh\n" + RECORD_ARGS + "printf '"
                 "Accepted publickey for alice\\nFailed password for bob\\n"
                 "Failed password for invalid user eve\\nServer listening on 0.0.0.0 port 22.\\n'\n")
    for _ in range(2):  # nothing carries over from one scrape to the next
        status, headers, body = e.request("/metrics")
        assert status == 200
        assert headers["content-type"] == "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"
        assert body.decode() == GOLDEN
    assert (e.bin / "pgrep.args").read_text() == "sshd\n"
    assert (e.bin / "journalctl.args").read_text() == "-u\nsshd.service\n-o\ncat\n--since\n1 hour ago\n"
    assert error_lines(e) == []


@pytest.mark.parametrize("pgrep,journalctl,body,error", [
    pytest.param("#!/bin/sh\nexit 2\n", None, "",
                 "Failed to execute pgrep command: failed to execute pgrep: exit status 2",
                 id="pgrep-exits-2"),
    pytest.param(None, None, "",
                 'Failed to execute pgrep command: failed to execute pgrep: '
                 'exec: "pgrep": executable file not found in $PATH',
                 id="pgrep-missing"),
    pytest.param("#!/bin/sh\nprintf '1\\n'\nkill -9 $$\n", None, "",
                 "Failed to execute pgrep command: failed to execute pgrep: signal: killed",
                 id="pgrep-killed"),
    pytest.param("#!/bin/sh\nprintf '1\\n2\\n'\n",
                 "#!/bin/sh\nprintf 'Accepted x\\n'\necho 'No journal files were found.' >&2\nexit 1\n",
                 ACTIVE_ONLY,
                 "Failed to execute journalctl command: failed to execute journalctl: exit status 1",
                 id="journalctl-fails"),
    pytest.param("#!/bin/sh\nprintf '1\\n2\\n'\n", "missing", ACTIVE_ONLY,
                 'Failed to execute journalctl command: failed to execute journalctl: '
                 'exec: "journalctl": executable file not found in $PATH',
                 id="journalctl-missing"),
])
def test_failing_commands(exporter, tmp_path, pgrep, journalctl, body, error):
    # Only the stand-ins' folder is searched, so the host's own programs
    # cannot stand in for a missing one; the scripts use shell built-ins only.
    e = exporter(pgrep=pgrep, journalctl=None if journalctl == "missing" else journalctl,
                 env={"PATH": str(tmp_path / "bin")})
    if journalctl is None:
        (e.bin / "journalctl").write_text("#!/bin/sh\nprintf 'should not run' > \"$0.ran\"\n")
        (e.bin / "journalctl").chmod(0o755)
    status, _, got = e.request("/metrics")
    assert status == 200
    assert got.decode() == body
    assert wait_until(lambda: error_lines(e) == [error], timeout=5), error_lines(e)
    # journalctl runs only after pgrep succeeded; stderr is never logged.
    assert not (e.bin / "journalctl.ran").exists()
    assert "No journal files" not in e.log_text()


def test_no_zombies_also_when_the_client_leaves_mid_scrape(exporter):
    e = exporter(journalctl="#!/bin/sh\nsleep 0.5\nprintf 'Accepted x\\n'\n")
    pid = e.proc.pid
    for _ in range(3):
        assert e.request("/metrics")[0] == 200
    # Clients that give up while journalctl is still running.
    for _ in range(5):
        s = socket.create_connection(("127.0.0.1", e.port))
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.1)
        s.close()
    assert wait_until(lambda: children(pid) == [], timeout=10), children(pid)
    assert e.request("/metrics")[0] == 200
    assert wait_until(lambda: children(pid) == [], timeout=10), children(pid)


def test_no_descriptor_leak_across_many_scrapes(exporter, tmp_path):
    fail = tmp_path / "fail"
    # Every third scrape pgrep fails, every fifth journalctl does.
    e = exporter(
        pgrep=f"#!/bin/sh\n[ -e {fail}.pgrep ] && exit 2\nprintf '1\\n'\n",
        journalctl=f"#!/bin/sh\n[ -e {fail}.journal ] && exit 3\nprintf 'Failed x\\n'\n")
    pid = e.proc.pid
    assert e.request("/metrics")[0] == 200  # the first scrape may set things up
    assert wait_until(lambda: children(pid) == [])
    before = open_fds(pid)

    conn = http.client.HTTPConnection("127.0.0.1", e.port, timeout=10)
    for i in range(LEAK_SCRAPES):
        for suffix, every in ((".pgrep", 3), (".journal", 5)):
            flag = pathlib.Path(f"{fail}{suffix}")
            if i % every == 0:
                flag.touch()
            else:
                flag.unlink(missing_ok=True)
        conn.request("GET", "/metrics")
        resp = conn.getresponse()
        resp.read()
        assert resp.status == 200
    conn.close()

    assert wait_until(lambda: open_fds(pid) == before), (before, os.listdir(f"/proc/{pid}/fd"))
    assert children(pid) == []


def test_slow_scrapes_run_side_by_side_and_block_nothing(exporter):
    e = exporter(journalctl="#!/bin/sh\nsleep 2\nprintf 'Accepted x\\n'\n")
    results = []

    # From another address than the requests below: 64 is as many
    # connections as one address may hold.
    def scrape():
        conn = http.client.HTTPConnection("127.0.0.1", e.port, timeout=60,
                                          source_address=("127.0.0.2", 0))
        try:
            conn.request("GET", "/metrics")
            resp = conn.getresponse()
            results.append((resp.status, None, resp.read()))
        finally:
            conn.close()

    start = time.monotonic()
    threads = [threading.Thread(target=scrape) for _ in range(64)]
    for t in threads:
        t.start()
    time.sleep(0.3)
    # Other paths answer at once while the scrapes wait on their children.
    for _ in range(5):
        t0 = time.monotonic()
        assert e.request("/no-such-page", timeout=5)[0] == 404
        assert time.monotonic() - t0 < 1
        # Answered while scrapes still wait: it did not queue behind them.
        assert any(t.is_alive() for t in threads)
    for t in threads:
        t.join()
    # One after the other they would take over two minutes.
    assert time.monotonic() - start < 60
    assert len(results) == 64
    for status, _, body in results:
        assert status == 200
        assert b"ssh_login_success 1\n" in body


def test_a_hung_journalctl_holds_up_only_its_own_scrape(exporter, tmp_path):
    pidfile = tmp_path / "journalctl.pid"
    e = exporter(journalctl=f"#!/bin/sh\necho $$ > {pidfile}\nexec sleep 60\n")
    result = []
    t = threading.Thread(target=lambda: result.append(e.request("/metrics", timeout=60)))
    t.start()
    try:
        assert wait_until(lambda: pidfile.exists() and pidfile.read_text().strip(), timeout=5)
        assert e.request("/no-such-page", timeout=5)[0] == 404
        assert t.is_alive()
    finally:
        # End the hang from outside (the exporter's own limit is tested in the
        # runner's unit tests): the scrape then reports the signal.
        if pidfile.exists() and pidfile.read_text().strip():
            os.kill(int(pidfile.read_text()), signal.SIGKILL)
        t.join(30)
    status, _, body = result[0]
    assert status == 200
    assert body.decode() == GOLDEN.split("# HELP ssh_login_failed")[0]
    assert error_lines(e) == [
        "Failed to execute journalctl command: failed to execute journalctl: signal: killed"]
    assert wait_until(lambda: children(e.proc.pid) == [])
