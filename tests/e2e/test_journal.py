"""The journal units of the SSH collector through the real binary: the real
journalctl reading journal files that systemd-journal-remote writes, the
warning about a unit that is only an alias (from the unit folders that the
harness gives each exporter), and a host where no sshd process runs."""

import os
import subprocess
import time

import pytest

from conftest import (BIND_MOUNTS_THEN_EXEC, PRIVATE_MOUNTS, SH, UNIT_DIRS, UNSHARE, Link,
                      write_script)

JOURNALCTL = "/usr/bin/journalctl"
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"

HOUR = 3600
# (age in seconds, _SYSTEMD_UNIT, MESSAGE). Debian's sshd logs as ssh.service;
# sshd.service is only its alias there.
ENTRIES = [
    (2 * HOUR, "ssh.service", "Accepted publickey for mallory from 10.0.0.9 port 40000 ssh2"),
    (2 * HOUR - 60, "sshd.service", "Failed password for mallory from 10.0.0.9 port 40001 ssh2"),
    (3000, "ssh.service", "Accepted publickey for alice from 10.0.0.1 port 50000 ssh2"),
    (2400, "ssh.service", "Failed password for bob from 10.0.0.2 port 50001 ssh2"),
    (1800, "sshd.service", "Accepted password for carol from 10.0.0.3 port 50002 ssh2"),
    (1200, "sshd.service", "Failed password for invalid user eve from 10.0.0.4 port 50003 ssh2"),
    (900, "ssh.service", "Server listening on 0.0.0.0 port 22."),
    (600, "cron.service", "Accepted job from a cron entry"),
    (500, "cron.service", "Failed job of a cron entry"),
    (300, "ssh.service", "Accepted publickey for dave from 10.0.0.5 port 50004 ssh2"),
]

# Both stand-ins record their arguments, one per line, next to themselves.
RECORD_ARGS = 'for a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.args"\n'

SSH_SERVICE = """\
[Unit]
Description=OpenBSD Secure Shell server

[Service]
ExecStart=/usr/sbin/sshd -D

[Install]
WantedBy=multi-user.target
Alias=sshd.service
"""

ALIAS_WARNING = ('journal unit "sshd.service" is an alias of "ssh.service", which journalctl -u '
                 'does not follow; add "ssh.service" to journal_units')


def warning_lines(e):
    return [line.split("]:  ", 1)[1] for line in e.log_text().splitlines()
            if line.startswith("[WARNING]") and "]:  " in line]


def gauges(body):
    return {line.split()[0]: float(line.split()[1])
            for line in body.decode().splitlines() if not line.startswith("#")}


def make_journal(directory, entries):
    """Writes the entries, oldest first as a journal holds them, into one
    journal file through systemd-journal-remote's export-format input."""
    assert os.access(JOURNAL_REMOTE, os.X_OK), "the Debian package systemd-journal-remote is needed"
    directory.mkdir()
    now = time.time_ns() // 1000
    blocks = []
    for i, (age, unit, message) in enumerate(sorted(entries, key=lambda e: -e[0])):
        fields = {
            "__REALTIME_TIMESTAMP": now - age * 1_000_000,
            "__MONOTONIC_TIMESTAMP": 1_000_000 + i,
            "_BOOT_ID": "0123456789abcdef0123456789abcdef",
            "_MACHINE_ID": "fedcba9876543210fedcba9876543210",
            "_HOSTNAME": "host",
            "_TRANSPORT": "syslog",
            "_PID": 1000 + i,
            "_UID": 0,
            "_COMM": "sshd",
            "SYSLOG_IDENTIFIER": "sshd",
            "PRIORITY": 6,
            "_SYSTEMD_UNIT": unit,
            "MESSAGE": message,
        }
        # An entry ends with an empty line; one without is dropped.
        blocks.append("".join(f"{k}={v}\n" for k, v in fields.items()) + "\n")
    subprocess.run([JOURNAL_REMOTE, "-o", str(directory / "remote.journal"), "-"],
                   input="".join(blocks).encode(), check=True, capture_output=True, timeout=30)


@pytest.mark.parametrize("config,units,success,failed", [
    # What journalctl -u sshd.service finds where the entries carry
    # _SYSTEMD_UNIT=ssh.service: none of them.
    pytest.param("", ["sshd.service"], 1, 1, id="default-units"),
    pytest.param("journal_units: [ssh.service, sshd.service]\n", ["ssh.service", "sshd.service"],
                 3, 2, id="both-units"),
])
def test_real_journalctl_counts_the_listed_units_of_the_last_hour(exporter, tmp_path, config,
                                                                  units, success, failed):
    journal = tmp_path / "journal"
    make_journal(journal, ENTRIES)
    e = exporter(config=config, journalctl=(
        f"#!/bin/sh\n{RECORD_ARGS}exec {JOURNALCTL} --directory '{journal}' \"$@\"\n"))
    status, _, body = e.request("/metrics")
    assert status == 200
    assert gauges(body) == {"ssh_active_sessions": 3, "ssh_login_failed": failed,
                            "ssh_login_success": success}
    want = "".join(f"-u\n{u}\n" for u in units) + "-o\ncat\n--since\n1 hour ago\n"
    assert (e.bin / "journalctl.args").read_text() == want
    assert not [m for m in e.log_messages() if "journalctl" in m]


def test_no_sshd_process_is_zero_sessions(exporter):
    e = exporter(pgrep="#!/bin/sh\nexit 1\n")
    status, _, body = e.request("/metrics")
    assert status == 200
    assert gauges(body) == {"ssh_active_sessions": 0, "ssh_login_failed": 2,
                            "ssh_login_success": 1}
    assert not [m for m in e.log_messages() if "pgrep" in m]


@pytest.mark.parametrize("config,etc_units,warned", [
    pytest.param("", {"sshd.service": Link("/lib/systemd/system/ssh.service")}, True,
                 id="alias-link"),
    pytest.param("", {}, True, id="alias-line"),
    pytest.param("journal_units: [ssh.service, sshd.service]\n",
                 {"sshd.service": Link("/lib/systemd/system/ssh.service")}, False,
                 id="real-unit-listed"),
])
def test_alias_of_an_unlisted_unit_is_warned_about(exporter, config, etc_units, warned):
    machine_units = sorted(os.listdir(UNIT_DIRS[0]))
    e = exporter(config=config, units={UNIT_DIRS[0]: etc_units,
                                       UNIT_DIRS[2]: {"ssh.service": SSH_SERVICE}})
    status, _, body = e.request("/metrics")
    assert status == 200
    assert gauges(body)["ssh_active_sessions"] == 3  # served as ever
    assert warning_lines(e) == ([ALIAS_WARNING] if warned else [])
    # The folders were private to the exporter.
    assert sorted(os.listdir(UNIT_DIRS[0])) == machine_units


def test_the_hosts_unit_folders_do_not_reach_the_exporter(exporter, tmp_path):
    """On a host like Debian with openssh-server, where sshd.service is an
    alias of ssh.service in /etc/systemd/system, the exporter under test sees
    only its own (empty) unit folders: no warning."""
    if not PRIVATE_MOUNTS or not os.path.isdir(UNIT_DIRS[0]):
        pytest.skip("needs a private mount namespace (root) and /etc/systemd/system")
    host = tmp_path / "host-etc"
    host.mkdir()
    (host / "sshd.service").symlink_to("/lib/systemd/system/ssh.service")
    e = exporter(start=False)
    # The host's folder, as the harness finds it, in a namespace of its own.
    e.proc = subprocess.Popen(
        [UNSHARE, "--mount", "--propagation", "private", SH, "-c", BIND_MOUNTS_THEN_EXEC, "sh",
         str(host), UNIT_DIRS[0], "--", *e.command()],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=e.env,
        cwd=e.tmp)
    e.wait_ready()
    assert e.request("/metrics")[0] == 200
    assert warning_lines(e) == []
