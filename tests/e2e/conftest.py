"""Harness for end-to-end tests: runs the built authgauge binary as a user would,
on a free 127.0.0.1 port, with stand-in pgrep/journalctl scripts first on PATH and
a configuration file and log file in the test's temp dir."""

import http.client
import os
import pathlib
import signal
import socket
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("AUTHGAUGE_BIN", ROOT / "build" / "authgauge"))

DEFAULT_PGREP = "#!/bin/sh\nprintf '101\\n202\\n303\\n'\n"
DEFAULT_JOURNALCTL = """#!/bin/sh
cat <<'OUT'
Accepted publickey for alice from 10.0.0.1 port 50000 ssh2
Failed password for bob from 10.0.0.2 port 50001 ssh2
Failed password for invalid user eve from 10.0.0.3 port 50002 ssh2
Server listening on 0.0.0.0 port 22.
OUT
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_script(path, text):
    path.write_text(text)
    path.chmod(0o755)


class Exporter:
    """One authgauge process. `config` is YAML text appended after the harness's
    own keys (a free port and a log file in the temp dir); None writes no file."""

    def __init__(self, tmp_path, config="", args=(), pgrep=DEFAULT_PGREP,
                 journalctl=DEFAULT_JOURNALCTL, env=None, port=None, log_path=None,
                 wrapper=()):
        self.tmp = tmp_path
        self.port = port or free_port()
        self.bin = tmp_path / "bin"
        self.bin.mkdir(exist_ok=True)
        if pgrep is not None:
            write_script(self.bin / "pgrep", pgrep)
        if journalctl is not None:
            write_script(self.bin / "journalctl", journalctl)
        self.log_path = pathlib.Path(log_path) if log_path else tmp_path / "exporter.log"
        self.config_path = tmp_path / "authgauge.yaml"
        if config is not None:
            head = f"address: 127.0.0.1\nport: {self.port}\nlog:\n  log_path: {self.log_path}\n"
            self.config_path.write_text(head + config)
        self.args = ["-c", str(self.config_path), *args]
        self.wrapper = list(wrapper)  # a command line that runs the binary (prlimit, setpriv...)
        self.env = dict(os.environ)
        self.env["PATH"] = f"{self.bin}:/usr/bin:/bin"
        self.env.pop("COLUMNS", None)
        if env:
            self.env.update(env)
        self.proc = None
        self.stdout = self.stderr = None

    def start(self, wait=True):
        self.proc = subprocess.Popen([*self.wrapper, str(BINARY), *self.args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     env=self.env, cwd=self.tmp)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                raise AssertionError(f"exporter exited {self.proc.returncode}\n{out!r}\n{err!r}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("exporter did not start listening")

    def request(self, path, method="GET", headers=None, body=None, timeout=10):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends `sig` and waits; returns (status, stdout text, stderr text)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait(timeout)

    def wait(self, timeout=10):
        out, err = self.proc.communicate(timeout=timeout)
        self.stdout, self.stderr = out.decode(errors="replace"), err.decode(errors="replace")
        return self.proc.returncode, self.stdout, self.stderr

    def log_text(self):
        return self.log_path.read_text() if self.log_path.exists() else ""

    def log_messages(self):
        """The messages of the log file's entries, in order."""
        out = []
        for line in self.log_text().splitlines():
            if line.startswith("[") and "]:  " in line:
                out.append(line.split("]:  ", 1)[1])
        return out

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


@pytest.fixture
def exporter(tmp_path):
    """Factory: exporter(config=..., args=..., ...) -> started Exporter; killed at teardown."""
    made = []

    def make(start=True, **kw):
        e = Exporter(tmp_path, **kw)
        made.append(e)
        return e.start() if start else e

    yield make
    for e in made:
        e.kill()


def pytest_configure(config):
    if not BINARY.exists():
        raise pytest.UsageError(f"{BINARY} not built; run scripts/build.sh first")
