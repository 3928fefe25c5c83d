"""The log file as an operator sees it: levels, line format, rotation, a bad
max_size, and faults of the log file that must not stop the exporter."""

import os
import re
import shutil
import stat
import time

import pytest

FAILING_PGREP = "#!/bin/sh\nexit 2\n"
PGREP_ERROR = "Failed to execute pgrep command: failed to execute pgrep: exit status 2"
RATELIMIT_DEBUG = "ratelimit middleware init rateLimitInterval: 1h0m0s, rateLimitSize: 5"
RATELIMIT_ARGS = ["--use_ratelimit", "--rate_limit_size=5", "--rate_limit_interval=1h"]
# Never rotated by age, whatever the file's times: a device as log_path must
# never be renamed.
NO_AGE_LIMIT = "  max_age: 876000h\n"

LINE = re.compile(
    r"\[(ERROR|WARNING|INFO|DEBUG)\] "
    r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)"
    r"  \[/\S+\.(?:cpp|h):\d+\]:  (.*)")


def entries(text):
    """(level, message) of each entry; a message's own line feeds leave empty lines."""
    out = []
    for line in text.splitlines():
        if not line:
            continue
        m = LINE.fullmatch(line)
        assert m, f"not a log line: {line!r}"
        out.append((m.group(1), m.group(4)))
    return out


def run_and_scrape(exporter, level, **kw):
    e = exporter(config=f"  level: {level}\n", args=RATELIMIT_ARGS, pgrep=FAILING_PGREP, **kw)
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0
    return e, err


def test_level_warn_writes_only_errors_and_warnings(exporter):
    e, _ = run_and_scrape(exporter, "warn")
    assert entries(e.log_text()) == [("ERROR", PGREP_ERROR)]


def test_level_info_adds_info_entries(exporter):
    e, _ = run_and_scrape(exporter, "Info")
    got = entries(e.log_text())
    assert {lvl for lvl, _ in got} == {"ERROR", "INFO"}
    assert ("ERROR", PGREP_ERROR) in got
    assert ("INFO", f"Server is running on 127.0.0.1:{e.port}") in got
    assert ("INFO", "Shutting down server...") in got


def test_level_debug_writes_everything(exporter):
    e, _ = run_and_scrape(exporter, "DEBUG")
    text = e.log_text()
    got = entries(text)
    assert {lvl for lvl, _ in got} == {"ERROR", "INFO", "DEBUG"}
    assert ("DEBUG", RATELIMIT_DEBUG) in got
    # That message ends with a line feed: an empty line follows its entry.
    assert RATELIMIT_DEBUG + "\n\n" in text


def test_unknown_level_word_warns_in_the_file(exporter):
    e, err = run_and_scrape(exporter, "warning")
    assert entries(e.log_text()) == [
        ("WARNING", "unknown log level: warning, use default level: warn"),
        ("WARNING", "support level is [debug,info,warn]"),
        ("ERROR", PGREP_ERROR),
    ]
    assert "unknown log level" not in err


def test_nothing_reaches_stderr_after_the_log_file_is_set_up(exporter):
    e, err = run_and_scrape(exporter, "debug")
    lines = err.splitlines()
    assert lines and all(line.startswith("level=") for line in lines), err
    logged = {msg for _, msg in entries(e.log_text())}
    assert not any(msg in line for line in lines for msg in logged if len(msg) > 3)


@pytest.mark.parametrize("limit,error", [
    ("max_size: 10 bytes", "unhandled size name: bytes"),
    ("max_size: 16EiB", "too large: 16EiB"),
    ("max_size: 1.2.3MB", 'invalid size number "1.2.3": invalid syntax'),
    # Limits that would rotate before every entry, keeping only the last few.
    ("max_size: 0", "too small: 0"),
    ("max_size: 0.5", "too small: 0.5"),
    ("max_age: 0s", "max_age must be positive: 0s"),
    ("max_age: -1h", "max_age must be positive: -1h0m0s"),
])
def test_invalid_log_limit_ends_startup(exporter, tmp_path, limit, error):
    log_path = tmp_path / "logs" / "exporter.log"
    e = exporter(config=f"  {limit}\n", log_path=log_path, start=False).start(wait=False)
    status, out, err = e.wait()
    assert status == 1
    quoted = error.replace('"', '\\"')
    assert f'level=error msg="Parsing log size failed: {quoted}"\n' in err
    assert err.endswith(error + "\n")
    assert not log_path.parent.exists()


def test_rotation_keeps_four_backups(exporter, tmp_path):
    log_path = tmp_path / "exporter.log"
    (tmp_path / "exporter.log.5").write_text("not ours\n")
    e = exporter(config="  max_size: 1\n", pgrep=FAILING_PGREP)
    for _ in range(6):
        assert e.request("/metrics")[0] == 200
    assert e.stop()[0] == 0
    for n in range(1, 5):
        assert len(entries((tmp_path / f"exporter.log.{n}").read_text())) == 1, n
    assert len(entries(log_path.read_text())) == 1
    assert (tmp_path / "exporter.log.5").read_text() == "not ours\n"
    assert not (tmp_path / "exporter.log.6").exists()


def test_log_path_that_is_a_directory_until_it_goes(exporter, tmp_path):
    log_path = tmp_path / "exporter.log"
    log_path.mkdir()
    e = exporter(config=NO_AGE_LIMIT, pgrep=FAILING_PGREP)
    assert e.request("/metrics")[0] == 200
    log_path.rmdir()
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0
    report = f"Failed to write to log, open {log_path}: is a directory"
    # The start-up entries and the first scrape's error were each reported.
    assert err.count(report) >= 4
    assert ("ERROR", PGREP_ERROR) in entries(log_path.read_text())


def test_full_device_reports_every_entry(exporter):
    e = exporter(config=NO_AGE_LIMIT + "  max_size: 1EB\n", log_path="/dev/full",
                 pgrep=FAILING_PGREP)
    assert e.request("/metrics")[0] == 200
    assert e.request("/metrics")[0] == 200
    status, out, err = e.stop()
    assert status == 0
    assert out.endswith("Shutting down server...")
    report = "Failed to write to log, write /dev/full: no space left on device\n"
    # Two scrape errors, the set-up, serving and stop entries: none is silent.
    assert err.count(report) >= 8
    assert all(line.startswith("level=") or line + "\n" == report for line in err.splitlines())


def test_log_directory_that_cannot_be_created_until_the_obstacle_goes(exporter, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.write_text("a file where the log directory should be\n")
    log_path = blocker / "logs" / "exporter.log"
    e = exporter(config=NO_AGE_LIMIT, log_path=log_path, pgrep=FAILING_PGREP)
    assert e.request("/metrics")[0] == 200
    blocker.unlink()
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0
    assert f"Failed to write to log, stat {log_path}: not a directory\n" in err
    got = entries(log_path.read_text())
    assert got[0] == ("ERROR", PGREP_ERROR)
    assert got[-1] == ("INFO", "Exit exporter server completed")


def test_removed_log_directory_is_made_again(exporter, tmp_path):
    log_path = tmp_path / "logs" / "exporter.log"
    e = exporter(log_path=log_path, pgrep=FAILING_PGREP)
    assert e.request("/metrics")[0] == 200
    shutil.rmtree(log_path.parent)
    # The path is checked at most once a second: entries keep the exporter
    # writing until it notices.
    end = time.monotonic() + 5
    while not log_path.exists() and time.monotonic() < end:
        assert e.request("/metrics")[0] == 200
        time.sleep(0.1)
    assert log_path.exists()
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0
    assert "Failed to write to log" not in err
    got = entries(log_path.read_text())
    assert ("ERROR", PGREP_ERROR) in got
    assert got[-1] == ("INFO", "Exit exporter server completed")


@pytest.mark.parametrize("reader", [False, True])
def test_log_path_that_is_a_fifo_nobody_reads(exporter, tmp_path, reader):
    fifo = tmp_path / "exporter.fifo"
    os.mkfifo(fifo)
    held = []
    if reader:
        # A reader that never reads, of a FIFO already full: every write of
        # the exporter would wait for good.
        held.append(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        held.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        try:
            while True:
                os.write(held[-1], b"x" * 4096)
        except BlockingIOError:
            pass
    try:
        e = exporter(log_path=fifo, pgrep=FAILING_PGREP)
        for _ in range(3):
            assert e.request("/metrics", timeout=5)[0] == 200
        status, out, err = e.stop(timeout=3)
    finally:
        for fd in held:
            os.close(fd)
    assert status == 0
    assert out.endswith("Shutting down server...")
    why = "write" if reader else "open"
    reason = "resource temporarily unavailable" if reader else "no such device or address"
    assert f"Failed to write to log, {why} {fifo}: {reason}\n" in err
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert not os.path.exists(f"{fifo}.1")
