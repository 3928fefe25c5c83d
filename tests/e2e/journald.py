"""A private systemd-journald for end-to-end tests: the real journald, in a
mount namespace of its own, writing into a test's folder and listening on a
socket there. Entries sent by this (root) process about a unit carry
OBJECT_SYSTEMD_UNIT, which `journalctl -u UNIT` selects for root senders."""

import os
import pathlib
import signal
import socket
import subprocess
import time

JOURNALD = "/lib/systemd/systemd-journald"


class Journald:
    def __init__(self, root, max_file_size=None, journal=None):
        assert os.access(JOURNALD, os.X_OK), "the Debian package systemd is needed"
        root = pathlib.Path(root)
        # What journald writes: <machine-id>/system*.journal, in `journal`
        # when given (a folder that may hold other journal files).
        self.journal = pathlib.Path(journal) if journal else root / "journal"
        self.run = root / "run"  # its sockets
        conf = root / "journald.conf"
        for d in (self.journal, self.run):
            d.mkdir(parents=True, exist_ok=True)
        conf.write_text("[Journal]\nStorage=volatile\nRateLimitIntervalSec=0\nReadKMsg=no\n"
                        "ForwardToSyslog=no\nForwardToWall=no\nForwardToConsole=no\n"
                        "Audit=no\n"
                        + (f"RuntimeMaxFileSize={max_file_size}\n" if max_file_size else ""))
        script = ("set -e\n"
                  "mount -t tmpfs none /run\n"
                  "mkdir -p /run/systemd/journal /run/log/journal\n"
                  f"mount --bind '{self.run}' /run/systemd/journal\n"
                  f"mount --bind '{self.journal}' /run/log/journal\n"
                  f"mount --bind '{conf}' /etc/systemd/journald.conf\n"
                  f"exec {JOURNALD}\n")
        self.proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                      "sh", "-c", script],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket_path = str(self.run / "socket")
        end = time.monotonic() + 20
        while not os.path.exists(self.socket_path) or not self.files():
            assert self.proc.poll() is None, "journald ended"
            assert time.monotonic() < end, "journald did not start"
            self.send("journald up", "init.scope")
            time.sleep(0.05)

    def send(self, message, unit):
        data = f"MESSAGE={message}\nOBJECT_SYSTEMD_UNIT={unit}\n".encode()
        try:
            self.sock.sendto(data, self.socket_path)
        except (FileNotFoundError, ConnectionRefusedError):
            pass  # not listening yet

    def files(self):
        """The files journald writes (in its machine's folder)."""
        return sorted(self.journal.glob("*/*.journal*"))

    def archived(self):
        return [f for f in self.files() if "@" in f.name]

    def rotate(self):
        """What `journalctl --rotate` asks journald for; returns once a new
        archived file is there."""
        before = len(self.archived())
        self.proc.send_signal(signal.SIGUSR2)  # `exec` made the shell journald
        end = time.monotonic() + 20
        while len(self.archived()) <= before:
            assert time.monotonic() < end, "journald did not rotate"
            time.sleep(0.02)

    def stop(self):
        self.sock.close()
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
