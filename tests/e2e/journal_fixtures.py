"""Journal files for end-to-end tests: entries written by the real
systemd-journal-remote from export-format text, random mixes of what
`journalctl -u` has to pick out, and the real journalctl's counts of them."""

import os
import struct
import subprocess
import time

JOURNALCTL = "/usr/bin/journalctl"
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
HOUR = 3600
BOOT_ID = "0123456789abcdef0123456789abcdef"
COREDUMP_ID = "fc2e22bc6ee647b6b90729ab34a250b1"
# One boot for every file, started long before any entry a test writes:
# monotonic times then order the entries of all files as their times do.
BOOT_START = time.time_ns() // 1000 - 30 * 24 * HOUR * 1_000_000
# Entries are kept this far (in seconds) from the hour's edge, however long
# a test runs: the native tally counts whole seconds, and an entry that
# crosses the edge between the journalctl run and the scrape would count in
# one and not in the other.
EDGE_MARGIN = 300


def now_usec():
    return time.time_ns() // 1000


def export_text(entries):
    """Export format for entries given as (realtime usec, {field: str or
    bytes}); a value with a line end or bytes that are not UTF-8 text goes in
    the format's binary form. The monotonic clock follows the realtime one,
    on one boot, so that journal files order their entries as time does."""
    out = bytearray()
    for usec, fields in sorted(entries, key=lambda e: e[0]):
        out += f"__REALTIME_TIMESTAMP={usec}\n".encode()
        out += f"__MONOTONIC_TIMESTAMP={usec - BOOT_START}\n".encode()
        out += f"_BOOT_ID={BOOT_ID}\n_MACHINE_ID=fedcba9876543210fedcba9876543210\n".encode()
        out += b"_HOSTNAME=host\n_TRANSPORT=syslog\n"
        for name, value in fields.items():
            raw = value if isinstance(value, bytes) else str(value).encode()
            if b"\n" in raw or not _is_text(raw):
                out += name.encode() + b"\n" + struct.pack("<Q", len(raw)) + raw + b"\n"
            else:
                out += name.encode() + b"=" + raw + b"\n"
        out += b"\n"  # an entry ends with an empty line
    return bytes(out)


def _is_text(raw):
    try:
        raw.decode()
    except UnicodeDecodeError:
        return False
    return all(b >= 0x20 or b == 0x09 for b in raw)


def write_journal(directory, name, entries):
    """Writes the entries into `directory`/`name`.journal. The file is made
    beside the directory and moved in whole, as journald's rotation makes a
    file appear, so that no reader sees it half written."""
    directory.mkdir(exist_ok=True)
    staged = directory.parent / f".{directory.name}-{name}.journal"
    append_journal(staged, entries)
    target = directory / f"{name}.journal"
    staged.rename(target)
    return target


def append_journal(path, entries):
    """Adds the entries to the journal file `path` in place (creating it if
    need be), as journald writes its live file; they must be stamped after
    those it holds."""
    assert os.access(JOURNAL_REMOTE, os.X_OK), "the Debian package systemd-journal-remote is needed"
    subprocess.run([JOURNAL_REMOTE, "-o", str(path), "-"], input=export_text(entries),
                   check=True, capture_output=True, timeout=60)


MESSAGES = [
    "Accepted publickey for alice from 10.0.0.1 port 50000 ssh2",
    "Accepted password for bob from 10.0.0.2 port 50001 ssh2",
    "Failed password for invalid user eve from 10.0.0.3 port 50002 ssh2",
    "Failed publickey for carol from 10.0.0.4 port 50003 ssh2",
    "Server listening on 0.0.0.0 port 22.",
    "Connection closed by 10.0.0.5 port 50004",
    "Failed password, then Accepted publickey on one line",
    "accepted and failed in lower case count for nothing",
    "Failed password for dave\nAccepted publickey for dave\nSession opened",
    "Accep\nted and Fail\ned split across lines",
    "Accepted publickey for erin\n",
    "\nFailed password after an empty line",
    "",
    b"Failed password for \xff\xfe binary\x00 Accepted after a NUL",
    b"\x00\x01\x02 Failed\r\nAccepted\r",
    "Accepted " + "x" * 70000,  # beyond sd-journal's default size limit for data
    "Accepted publickey for mallory\twith a tab",
]


def random_entries(rng, now, units, others, count, ages=None):
    """A random mix of `count` entries around `now` (usec): entries of the
    units and of other ones; what PID 1, root daemons and the coredump
    handler write about a unit, and look-alikes that miss one condition;
    entries older than the hour; multi-line, binary, empty and missing
    messages. Ages (seconds) keep EDGE_MARGIN away from the hour's edge
    unless given."""
    def pick_age():
        if ages:
            return rng.uniform(*ages)
        if rng.random() < 0.75:
            return rng.uniform(1, HOUR - EDGE_MARGIN)
        return rng.uniform(HOUR + EDGE_MARGIN, 4 * HOUR)

    entries = []
    for _ in range(count):
        unit = rng.choice(units)
        other = rng.choice(others)
        kind = rng.randrange(12)
        fields = {
            0: {"_SYSTEMD_UNIT": unit, "_PID": 4000, "_UID": 0, "_COMM": "sshd"},
            1: {"_SYSTEMD_UNIT": unit, "_PID": 4001, "_UID": 0, "_COMM": "sshd"},
            2: {"_SYSTEMD_UNIT": other, "_PID": 5000, "_UID": 0},
            3: {"_PID": 1, "_UID": 0, "UNIT": unit},
            4: {"_PID": 2, "_UID": 0, "UNIT": unit},
            5: {"_PID": 700, "_UID": 0, "OBJECT_SYSTEMD_UNIT": unit},
            6: {"_PID": 701, "_UID": 1000, "OBJECT_SYSTEMD_UNIT": unit},
            7: {"_PID": 702, "_UID": 0, "MESSAGE_ID": COREDUMP_ID, "COREDUMP_UNIT": unit},
            8: {"_PID": 703, "_UID": 1000, "MESSAGE_ID": COREDUMP_ID, "COREDUMP_UNIT": unit},
            9: {"_PID": 704, "_UID": 0, "COREDUMP_UNIT": unit},
            10: {"_SYSTEMD_UNIT": unit, "_PID": 4002, "_UID": 0},
            11: {"_PID": 1, "_UID": 0, "UNIT": other},
        }[kind]
        if kind == 10:
            pass  # no MESSAGE at all: journalctl -o cat prints nothing
        else:
            fields["MESSAGE"] = rng.choice(MESSAGES)
        entries.append((now - int(pick_age() * 1_000_000), fields))
    return entries


def journalctl_counts(directory, units):
    """(success, failed): the lines of `journalctl --directory DIR -u U...
    -o cat --since "1 hour ago"` counted by the exporter's rules."""
    args = [JOURNALCTL, "--directory", str(directory)]
    for u in units:
        args += ["-u", u]
    out = subprocess.run(args + ["-o", "cat", "--since", "1 hour ago"], capture_output=True,
                         check=True, timeout=60).stdout
    success = failed = 0
    for line in out.split(b"\n"):
        if b"Accepted" in line:
            success += 1
        elif b"Failed" in line:
            failed += 1
    return success, failed
