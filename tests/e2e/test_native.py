"""Native collection through the real binary: its login counts equal those of
the real journalctl on the same journal files, as files come and go while it
runs; the counters of arrivals since start-up; the failures of the journal and
of /proc with their log lines; and the journal directory in commands mode."""

import pathlib
import random
import subprocess
import tempfile
import time

import pytest

from conftest import Exporter
from journal_fixtures import (HOUR, append_journal, journalctl_counts, now_usec,
                              random_entries, write_journal)
from journald import Journald

UNITS = ["ssh.service", "sshd.service"]
OTHER_UNITS = ["cron.service", "ssh@1.service", "sshd-keygen.service"]
RECORD_ARGS = 'for a in "$@"; do printf \'%s\\n\' "$a"; done > "$0.args"\n'


def samples(body):
    """{name with labels: value} of a text exposition."""
    out = {}
    for line in body.decode().splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


def scrape(e):
    status, _, body = e.request("/metrics")
    assert status == 200
    return samples(body)


def counted(e, timeout=20):
    """A scrape that serves login counts: the hour is counted in the
    background after start-up, and scrapes until then serve none."""
    end = time.monotonic() + timeout
    while True:
        s = scrape(e)
        if "ssh_login_success" in s or time.monotonic() > end:
            return s
        time.sleep(0.05)


def logins(s):
    return int(s["ssh_login_success"]), int(s["ssh_login_failed"])


def attempts(s):
    return (int(s['ssh_login_attempts_total{result="success"}']),
            int(s['ssh_login_attempts_total{result="failed"}']))


def error_lines(e):
    return [line.split("]:  ", 1)[1] for line in e.log_text().splitlines()
            if line.startswith("[ERROR]") and "]:  " in line]


def config(mode, directory, units=UNITS):
    return (f"collection: {mode}\njournal_directory: {directory}\n"
            f"journal_units: [{', '.join(units)}]\n")


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_native_counts_equal_journalctl_as_files_come_and_go(exporter, tmp_path, seed):
    rng = random.Random(seed)
    journal = tmp_path / "journal"
    journal.mkdir()
    now = now_usec()
    first = write_journal(journal, "first", random_entries(rng, now, UNITS, OTHER_UNITS, 400))
    # The same files through the real journalctl, run by the exporter itself
    # in commands mode (no stand-in on PATH).
    native = exporter(config=config("native", journal))
    (tmp_path / "commands").mkdir()
    commands = Exporter(tmp_path / "commands", config=config("commands", journal), journalctl=None)
    try:
        commands.start()

        def check():
            want = journalctl_counts(journal, UNITS)
            assert logins(counted(native)) == want
            assert logins(scrape(commands)) == want
            return want

        base = check()
        assert base != (0, 0)
        assert check() == base  # a scrape that found nothing new

        # A second file, entries of the hour older and newer than the first
        # file's, while the exporter runs.
        write_journal(journal, "second",
                      random_entries(rng, now_usec(), UNITS, OTHER_UNITS, 300))
        grown = check()
        assert grown != base
        first.unlink()
        assert check() != grown
        assert not error_lines(native)
    finally:
        commands.kill()


def test_counters_count_arrivals_since_start_up(exporter, tmp_path):
    rng = random.Random(7)
    journal = tmp_path / "journal"
    now = now_usec()
    write_journal(journal, "backlog", random_entries(rng, now, UNITS, OTHER_UNITS, 200,
                                                     ages=(60, HOUR - 300)))
    e = exporter(config=config("native", journal))
    counted(e)
    status, _, body = e.request("/metrics")
    assert status == 200
    text = body.decode()
    assert "# TYPE ssh_login_attempts_total counter" in text
    s = samples(body)
    assert logins(s) != (0, 0)
    assert attempts(s) == (0, 0)  # the backlog is not counted

    # Entries that arrive after start-up, stamped after the backlog's.
    arrivals = tmp_path / "arrivals"
    write_journal(arrivals, "new", random_entries(rng, now_usec(), UNITS, OTHER_UNITS, 100,
                                                  ages=(1, 20)))
    new_file = arrivals / "new.journal"
    want = journalctl_counts(arrivals, UNITS)
    assert want != (0, 0)
    new_file.rename(journal / "new.journal")
    s = counted(e)
    assert attempts(s) == want
    assert logins(s) == journalctl_counts(journal, UNITS)
    assert attempts(scrape(e)) == want  # each counted once

    # Entries appended to the file being read, as journald writes its live
    # file: taken in by the read that goes on from the last entry.
    more = random_entries(rng, now_usec(), UNITS, OTHER_UNITS, 60, ages=(0, 0.5))
    write_journal(arrivals, "more", more)  # only to count them
    added = journalctl_counts(arrivals, UNITS)
    assert added != (0, 0)
    append_journal(journal / "new.journal", more)
    want = (want[0] + added[0], want[1] + added[1])
    s = counted(e)
    assert attempts(s) == want
    assert logins(s) == journalctl_counts(journal, UNITS)
    # A file of other units' entries makes it count the hour again from the
    # journal: the appended entries are still counted once.
    write_journal(journal, "other", random_entries(rng, now_usec(), OTHER_UNITS, OTHER_UNITS, 20,
                                                   ages=(0, 0.5)))
    s = counted(e)
    assert attempts(s) == want
    assert logins(s) == journalctl_counts(journal, UNITS)


def test_rotations_and_vacuums_take_nothing_in_twice(exporter, tmp_path):
    """The real journald rotating on demand and by size while the exporter
    reads its files: counts stay those of journalctl, arrivals are counted
    once, and the hour is never counted again (a debug line would say)."""
    jd = Journald(tmp_path / "jd", max_file_size="512K")
    sent = [0, 0]  # the lines sent since the exporter started

    def send(n, start=0):
        for i in range(start, start + n):
            if i % 3 == 0:
                jd.send(f"Accepted publickey for u{i} from 10.1.0.{i % 250} port 22 ssh2",
                        "sshd.service")
            else:
                jd.send(f"Failed password for root from 10.2.{i // 250 % 250}.{i % 250} port 22",
                        "sshd.service")
            jd.send(f"Failed job {i}", "cron.service")  # another unit's

    def settled():
        # What journalctl shows once journald has written all that was sent.
        end = time.monotonic() + 20
        while True:
            want = journalctl_counts(jd.journal, ["sshd.service"])
            if want == tuple(before_start[k] + sent[k] for k in (0, 1)) or \
                    time.monotonic() > end:
                return want
            time.sleep(0.05)

    try:
        old = write_journal(jd.journal, "old", random_entries(
            random.Random(5), now_usec(), ["sshd.service"], OTHER_UNITS, 50,
            ages=(2 * HOUR, 3 * HOUR)))
        send(300)
        before_start = [100, 200]
        sent = [0, 0]
        want = settled()
        assert want == (100, 200)
        e = exporter(config=config("native", jd.journal, units=["sshd.service"]))
        assert logins(counted(e)) == want

        n = 300
        for _ in range(3):
            send(60, n)
            n += 60
            sent[0] += 20
            sent[1] += 40
            settled()
            jd.rotate()
            s = scrape(e)  # at once after the rotation
            assert logins(s) == settled()
            assert attempts(s) == tuple(sent)
        # Rotations by size: a file of 512 KiB holds a few hundred entries.
        archived = len(jd.archived())
        send(1500, n)
        sent[0] += 500
        sent[1] += 1000
        want = settled()
        assert len(jd.archived()) >= archived + 3
        s = scrape(e)
        assert logins(s) == want
        assert attempts(s) == tuple(sent)
        # A vacuum of a file that ends before the hour.
        old.unlink()
        s = scrape(e)
        assert logins(s) == journalctl_counts(jd.journal, ["sshd.service"]) == want
        assert attempts(s) == tuple(sent)

        log = e.log_messages()
        assert log.count("counting the journal's last hour; until that is done, scrapes "
                         "serve no login counts") == 1
        assert not [m for m in log if "last hour again" in m]
        assert not error_lines(e)
    finally:
        jd.stop()


@pytest.fixture
def shared_dir():
    """A temp dir that an unprivileged user can read and write."""
    d = pathlib.Path(tempfile.mkdtemp(prefix="authgauge-native-"))
    d.chmod(0o777)
    yield d
    subprocess.run(["rm", "-rf", str(d)], check=False)


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


@pytest.mark.parametrize("case", ["unreadable-directory", "unreadable-files", "no-files"])
def test_journal_failures_serve_the_sessions_alone(shared_dir, case):
    journal = shared_dir / "journal"
    journal.mkdir()
    wrapper = []
    if case != "no-files":
        write_journal(journal, "system", random_entries(random.Random(3), now_usec(), UNITS,
                                                        OTHER_UNITS, 20))
        wrapper = NOBODY
        if case == "unreadable-directory":
            journal.chmod(0o700)
        else:
            (journal / "system.journal").chmod(0o640)
    reason = {
        "unreadable-directory": f"open journal directory {journal}: permission denied",
        "unreadable-files": f"open journal file {journal}/system.journal: permission denied",
        "no-files": f"no journal files in {journal}",
    }[case]
    e = Exporter(shared_dir, config=config("native", journal), wrapper=wrapper)
    for p in (e.bin, e.config_path):
        p.chmod(0o755)
    try:
        e.start()
        for _ in range(2):
            s = scrape(e)
            assert list(s) == ["ssh_active_sessions"]
        assert error_lines(e) == [f"Failed to read the journal: {reason}"] * 2
    finally:
        e.kill()


def test_unreadable_proc_serves_nothing(shared_dir):
    """/proc hidden from the exporter's user, in a private mount namespace."""
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("needs a private mount namespace (root)")
    journal = shared_dir / "journal"
    write_journal(journal, "system", random_entries(random.Random(4), now_usec(), UNITS,
                                                    OTHER_UNITS, 20))
    hide = ('mount -t tmpfs -o mode=0700 none /proc || exit 1\n'
            'exec "$@"\n')
    e = Exporter(shared_dir, config=config("native", journal),
                 wrapper=["unshare", "-m", "--propagation", "private", "sh", "-c", hide, "sh",
                          *NOBODY])
    for p in (e.bin, e.config_path):
        p.chmod(0o755)
    try:
        e.start()
        status, _, body = e.request("/metrics")
        assert status == 200
        assert not [n for n in samples(body) if n.startswith("ssh_")]
        assert error_lines(e) == ["Failed to count sshd processes: open /proc: permission denied"]
    finally:
        e.kill()


@pytest.mark.parametrize("directory", ["", "/var/lib/authgauge test/journal"])
def test_commands_mode_passes_the_journal_directory(exporter, directory):
    cfg = f"journal_directory: {directory!r}\n" if directory else ""
    e = exporter(config=cfg, journalctl="#!/bin/sh\n" + RECORD_ARGS + "echo Accepted\n")
    s = scrape(e)
    assert logins(s) == (1, 0)
    assert not [n for n in s if n.startswith("ssh_login_attempts")]
    want = "-u\nsshd.service\n-o\ncat\n--since\n1 hour ago\n"
    if directory:
        want += f"--directory\n{directory}\n"
    assert (e.bin / "journalctl.args").read_text() == want
