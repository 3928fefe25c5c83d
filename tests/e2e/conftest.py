"""Harness for end-to-end tests: runs the built authgauge binary as a user would,
on a port of 127.0.0.1 that the harness holds, with stand-in pgrep/journalctl
scripts first on PATH, a configuration file and log file in the test's temp dir,
and systemd unit folders of its own.

The unit folders: at start-up the exporter warns about a journal unit that is
only an alias, and looks for aliases in the system's unit folders. On Debian
with openssh-server, /etc/systemd/system/sshd.service is such an alias. So
that no test depends on what the host has installed, the exporter runs in a
private mount namespace where the test's own folders (empty unless the test
gives units) are mounted over the system's. That needs root (as the tests run
here and in CI); elsewhere the exporter sees the host's folders, and a test
that gives units of its own is skipped."""

import http.client
import os
import pathlib
import signal
import shutil
import socket
import subprocess
import tempfile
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


UNIT_DIRS = ("/etc/systemd/system", "/run/systemd/system", "/lib/systemd/system",
             "/usr/lib/systemd/system")
UNSHARE = shutil.which("unshare", path="/usr/bin:/bin")
MOUNT = shutil.which("mount", path="/usr/bin:/bin")
SH = shutil.which("sh", path="/usr/bin:/bin")  # tests may leave no shell on PATH
# Bind-mounts each SOURCE TARGET pair of its arguments up to "--", then runs
# the rest in place of the shell.
BIND_MOUNTS_THEN_EXEC = (
    f'while [ "$1" != -- ]; do {MOUNT} --bind "$1" "$2" || exit 1; shift 2; done\n'
    'shift\nexec "$@"\n')


def _private_mounts_work():
    return bool(UNSHARE and MOUNT) and subprocess.run(
        [UNSHARE, "--mount", "--propagation", "private", "true"],
        capture_output=True).returncode == 0


PRIVATE_MOUNTS = _private_mounts_work()


class Link:
    """An entry of a unit folder that is a symlink to `target`."""

    def __init__(self, target):
        self.target = target


def unit_mounts(root, units=None):
    """SOURCE TARGET pairs, flat, that put folders under `root` in place of
    the system's unit folders: `units` ({folder: {name: text or Link}}) in
    theirs, nothing in the others. A folder the host does not have is left
    out; a test that gives units for one is skipped."""
    units = units or {}
    places = {}  # real path -> (source, target): /lib is /usr/lib on merged-/usr hosts
    for target in UNIT_DIRS:
        if not os.path.isdir(target):
            if units.get(target):
                pytest.skip(f"{target} does not exist on this host to mount over")
            continue
        real = os.path.realpath(target)
        if real not in places:
            source = root / f"units{len(places)}"
            source.mkdir()
            source.chmod(0o755)  # readable when the exporter runs as another user
            places[real] = (source, target)
        source = places[real][0]
        for name, entry in units.get(target, {}).items():
            if isinstance(entry, Link):
                (source / name).symlink_to(entry.target)
            else:
                (source / name).write_text(entry)
    return [str(p) for pair in places.values() for p in pair]


class HeldPort:
    """A port that no other process is handed while it is held. Finding a free
    port by binding and closing a socket races: another process may take the
    number before the exporter binds it. Held, the port is bound with
    SO_REUSEADDR and never listens: the kernel gives it to no other bind to
    port 0 and to no outgoing connection, while the exporter, which sets
    SO_REUSEADDR on its listening socket as Go servers (Prometheus) do too,
    can still bind it and listen."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


def write_script(path, text):
    path.write_text(text)
    path.chmod(0o755)


class Exporter:
    """One authgauge process. `config` is YAML text appended after the harness's
    own keys (the address, a held port and a log file in the temp dir); None
    writes no file. `units` fills the exporter's own unit folders (see
    unit_mounts). The port is held for the object's life, so the exporter can
    be started again on it; `port` given is the caller's to hold."""

    def __init__(self, tmp_path, config="", args=(), pgrep=DEFAULT_PGREP,
                 journalctl=DEFAULT_JOURNALCTL, env=None, port=None, log_path=None,
                 wrapper=(), address="127.0.0.1", units=None):
        self.tmp = tmp_path
        self.host = address.removeprefix("[").removesuffix("]")  # where clients connect
        self.held = None if port else HeldPort(self.host)
        self.port = port or self.held.port
        self.bin = tmp_path / "bin"
        self.bin.mkdir(exist_ok=True)
        if pgrep is not None:
            write_script(self.bin / "pgrep", pgrep)
        if journalctl is not None:
            write_script(self.bin / "journalctl", journalctl)
        self.log_path = pathlib.Path(log_path) if log_path else tmp_path / "exporter.log"
        self.config_path = tmp_path / "authgauge.yaml"
        if config is not None:
            head = f'address: "{address}"\nport: {self.port}\nlog:\n  log_path: {self.log_path}\n'
            self.config_path.write_text(head + config)
        self.args = ["-c", str(self.config_path), *args]
        self.wrapper = list(wrapper)  # a command line that runs the binary (prlimit, setpriv...)
        self.env = dict(os.environ)
        self.env["PATH"] = f"{self.bin}:/usr/bin:/bin"
        self.env.pop("COLUMNS", None)
        if env:
            self.env.update(env)
        self.namespace = []
        if PRIVATE_MOUNTS:
            root = pathlib.Path(tempfile.mkdtemp(prefix="units-", dir=tmp_path))
            mounts = unit_mounts(root, units)
            self.namespace = [UNSHARE, "--mount", "--propagation", "private",
                              SH, "-c", BIND_MOUNTS_THEN_EXEC, "sh", *mounts, "--"]
        elif units:
            pytest.skip("needs a private mount namespace (root) for its own unit folders")
        self.proc = None
        self.stdout = self.stderr = None

    def command(self):
        """The command line that start() runs: the binary in its own unit
        folders, behind `wrapper`."""
        return [*self.namespace, *self.wrapper, str(BINARY), *self.args]

    def start(self, wait=True):
        self.proc = subprocess.Popen(self.command(), stdout=subprocess.PIPE,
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
                with socket.create_connection((self.host, self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("exporter did not start listening")

    def request(self, path, method="GET", headers=None, body=None, timeout=10):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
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
        if self.held:
            self.held.close()


@pytest.fixture
def held_port():
    """Factory: held_port(host="127.0.0.1") -> a HeldPort, released at teardown."""
    made = []

    def make(host="127.0.0.1"):
        made.append(HeldPort(host))
        return made[-1]

    yield make
    for h in made:
        h.close()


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
