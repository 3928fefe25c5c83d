#!/usr/bin/python3
"""Writes a journal directory for the native-collection benchmark: N lines of
ssh.service in the last SPAN seconds, a quarter as many lines of other units
(cron, nginx, and systemd's own messages about ssh.service) mixed in, and a
twentieth as many ssh.service lines older than the hour. The journal files
come from systemd-journal-remote reading export-format text, as the
end-to-end tests make theirs.

usage: gen_journal.py DIR SSH_LINES [SPAN_SECONDS]
Prints the expected counts of the hour as JSON: {"success": S, "failed": F}.
"""

import json
import os
import subprocess
import sys
import time

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
BOOT = "0123456789abcdef0123456789abcdef"
MACHINE = "fedcba9876543210fedcba9876543210"


def sshd_message(i):
    """sshd's lines in the proportions of a host under password guessing:
    1 in 10 a success, 3 in 10 a failure, the rest neither."""
    k = i % 10
    a, b, port = i % 250, i % 200, 40000 + i % 20000
    if k == 0:
        return f"Accepted publickey for alice from 10.0.{a}.{b} port {port} ssh2: ED25519 SHA256:q9{i:08x}"
    if k < 4:
        return f"Failed password for invalid user bob{i % 97} from 10.1.{a}.{b} port {port} ssh2"
    if k < 6:
        return f"Connection closed by authenticating user root 10.2.{a}.{b} port {port} [preauth]"
    if k < 8:
        return f"pam_unix(sshd:session): session opened for user alice(uid=1000) by (uid=0)"
    return f"Received disconnect from 10.3.{a}.{b} port {port}:11: disconnected by user"


def other_entry(i):
    """(unit fields, message) of a line that -u ssh.service must not count,
    or, for systemd's own lines about the unit, must count like sshd's."""
    k = i % 4
    if k == 0:
        return ({"_SYSTEMD_UNIT": "cron.service", "_COMM": "cron", "SYSLOG_IDENTIFIER": "CRON",
                 "_EXE": "/usr/sbin/cron"},
                f"(root) CMD (Accepted job {i} Failed job {i})")
    if k == 1:
        return ({"_SYSTEMD_UNIT": "nginx.service", "_COMM": "nginx", "SYSLOG_IDENTIFIER": "nginx",
                 "_EXE": "/usr/sbin/nginx"},
                f"10.9.{i % 250}.1 - - \"GET /login HTTP/1.1\" 401 Failed auth {i}")
    if k == 2:
        return ({"_SYSTEMD_UNIT": "systemd-logind.service", "_COMM": "systemd-logind",
                 "SYSLOG_IDENTIFIER": "systemd-logind", "_EXE": "/lib/systemd/systemd-logind"},
                f"New session {i} of user alice.")
    # systemd (pid 1) about the unit: journalctl -u ssh.service shows these.
    return ({"_PID": 1, "_COMM": "systemd", "SYSLOG_IDENTIFIER": "systemd", "_EXE": "/lib/systemd/systemd",
             "_SYSTEMD_UNIT": "init.scope", "UNIT": "ssh.service"},
            f"ssh.service: Reloading. Accepted {i}" if i % 8 == 3 else "Started OpenBSD Secure Shell server.")


def counts(message):
    if "Accepted" in message:
        return 1, 0
    if "Failed" in message:
        return 0, 1
    return 0, 0


def main():
    directory, lines = sys.argv[1], int(sys.argv[2])
    span = int(sys.argv[3]) if len(sys.argv) > 3 else 1800
    assert os.access(JOURNAL_REMOTE, os.X_OK), "needs the Debian package systemd-journal-remote"
    os.makedirs(directory)
    now = time.time_ns() // 1000 - 5_000_000
    others, older = lines // 4, lines // 20
    total = older + lines + others
    remote = subprocess.Popen([JOURNAL_REMOTE, "-o", os.path.join(directory, "remote.journal"), "-"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    success = failed = 0
    chunk = []
    for n in range(total):
        if n < older:  # an hour and a half to an hour and ten minutes ago
            ts = now - 5_400_000_000 + n * (1_200_000_000 // max(older, 1))
        else:
            ts = now - span * 1_000_000 + (n - older) * (span * 1_000_000 // (lines + others))
        fields = {"__REALTIME_TIMESTAMP": ts, "__MONOTONIC_TIMESTAMP": 1_000_000 + n,
                  "_BOOT_ID": BOOT, "_MACHINE_ID": MACHINE, "_HOSTNAME": "bench",
                  "_TRANSPORT": "syslog", "PRIORITY": 6, "_UID": 0, "_GID": 0}
        # One in five of the hour's lines is another unit's.
        if n >= older and (n - older) % 5 == 4 and others:
            unit, message = other_entry(n)
            fields.update(unit)
            fields.setdefault("_PID", 2000 + n % 5000)
            if fields.get("UNIT") == "ssh.service":
                s, f = counts(message)
                success, failed = success + s, failed + f
        else:
            message = sshd_message(n)
            fields.update({"_PID": 10000 + (n // 6) % 50000, "_COMM": "sshd", "SYSLOG_IDENTIFIER": "sshd",
                           "SYSLOG_FACILITY": 10, "_EXE": "/usr/sbin/sshd",
                           "_SYSTEMD_UNIT": "ssh.service", "_SYSTEMD_SLICE": "system.slice",
                           "_SYSTEMD_CGROUP": "/system.slice/ssh.service"})
            if n >= older:
                s, f = counts(message)
                success, failed = success + s, failed + f
        fields["MESSAGE"] = message
        chunk.append("".join(f"{k}={v}\n" for k, v in fields.items()) + "\n")
        if len(chunk) == 20000:
            remote.stdin.write("".join(chunk).encode())
            chunk = []
    remote.stdin.write("".join(chunk).encode())
    remote.stdin.close()
    err = remote.stderr.read().decode()
    if remote.wait() != 0:
        sys.exit(f"systemd-journal-remote failed: {err}")
    print(json.dumps({"success": success, "failed": failed, "entries": total}))


if __name__ == "__main__":
    main()
