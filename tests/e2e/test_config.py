"""The configuration file as an operator meets it: each condition of the file
with the lines that both readers log, on standard error before the log file is
set up and in the log file after, and the command-line override of the scrape
URI.

A file that leaves the defaults in force makes the exporter listen on
127.0.0.1:8080 and log to /var/log/exporter.log. Those runs happen in private
network and mount namespaces (with a temp dir mounted on /var/log, and the
harness's own unit folders), so they touch neither the host's port nor its log
directory and can run in parallel.
"""

import ast
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import BIND_MOUNTS_THEN_EXEC, BINARY, unit_mounts

VERSION = "authgauge version: 1.0.0\n"
USE_DEFAULT = "Use default config"
OVERRIDE = "Using command-line parameters to override configuration parameters"
# What the settings step can log; every other entry belongs to someone else.
SETTINGS_MESSAGES = ("Failed to unpack config: ", "Failed to open config file: ", USE_DEFAULT,
                     " file not found", OVERRIDE)

STDERR_LINE = re.compile(r"level=(\w+)(?: msg=(.*))?")
LOG_LINE = re.compile(r"\[(ERROR|WARNING|INFO|DEBUG)\] \S+  \[\S+\]:  (.*)")


def stderr_entries(text):
    """(level, message) of each start-up line; quoted messages unquoted."""
    out = []
    for line in text.splitlines():
        m = STDERR_LINE.fullmatch(line)
        assert m, f"not a start-up log line: {line!r}"
        msg = m.group(2) or ""
        if msg.startswith('"'):
            msg = ast.literal_eval(msg)
        out.append((m.group(1), msg))
    return out


def log_entries(text):
    """(level, message) of each log file entry; a line that starts no entry
    continues the message before it, as a list of mismatches does."""
    out = []
    for line in text.splitlines():
        m = LOG_LINE.fullmatch(line)
        if m:
            out.append((m.group(1), m.group(2)))
        else:
            assert out, f"not a log line: {line!r}"
            out[-1] = (out[-1][0], out[-1][1] + "\n" + line)
    return out


def settings_entries(log_text):
    return [(lvl, msg) for lvl, msg in log_entries(log_text)
            if any(part in msg for part in SETTINGS_MESSAGES)]


def check_logged(err, log_text, startup, settings):
    """Start-up lines are exactly the version and `startup`; the log file holds
    `settings` from the settings step and nothing of the start-up lines."""
    assert stderr_entries(err) == [("info", VERSION), *startup]
    assert settings_entries(log_text) == settings
    for _, msg in startup:
        assert msg == USE_DEFAULT or msg not in log_text


# Runs with the defaults: private namespaces for port 8080 and /var/log.

def tool(name):
    return shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")


def namespaces_work():
    unshare = tool("unshare")
    if not unshare or not tool("ip") or not tool("mount"):
        return False
    return subprocess.run([unshare, "-rmn", "true"], capture_output=True).returncode == 0


NAMESPACES = namespaces_work()
isolated = pytest.mark.skipif(not NAMESPACES, reason="needs unshare of network and mount")


def catches_sigterm(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) >> (15 - 1) & 1 == 1
    except FileNotFoundError:
        pass
    return False


def run_with_defaults(exporter, tmp_path, args):
    """Starts the exporter on the default port and log path, waits until it
    serves, stops it; returns (stderr, log file text)."""
    logdir = tmp_path / "varlog"
    logdir.mkdir()
    e = exporter(config=None, start=False, log_path=logdir / "exporter.log")
    units = tmp_path / "units"
    units.mkdir()
    script = f'{tool("ip")} link set lo up || exit 1\n' + BIND_MOUNTS_THEN_EXEC
    e.proc = subprocess.Popen(
        [tool("unshare"), "-rmn", "sh", "-c", script, "sh", str(logdir), "/var/log",
         *unit_mounts(units), "--", str(BINARY), *args],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
        env=e.env, cwd=tmp_path)
    # Set-up is over once the serving task has caught SIGTERM: the stop is
    # then graceful.
    end = time.monotonic() + 10
    while not catches_sigterm(e.proc.pid):
        assert e.proc.poll() is None, e.wait()
        assert time.monotonic() < end, "exporter did not finish set-up"
        time.sleep(0.02)
    status, _, err = e.stop()
    assert status == 0, err
    return err, e.log_text()


@pytest.fixture
def socket_path():
    """A Unix socket: its status query succeeds but nobody, not even root, can
    open it. Kept in a short directory because socket paths are short."""
    d = tempfile.mkdtemp(prefix="ag", dir="/tmp")
    path = os.path.join(d, "c.yaml")
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    yield path
    s.close()
    shutil.rmtree(d)


@isolated
@pytest.mark.parametrize("default_path", [False, True])
def test_missing_file(exporter, tmp_path, default_path):
    path = "/etc/orlix/authgauge.yaml" if default_path else str(tmp_path / "none.yaml")
    if default_path and os.path.lexists(path):
        pytest.skip(f"{path} exists on this host")
    err, log = run_with_defaults(exporter, tmp_path, [] if default_path else ["-c", path])
    check_logged(err, log,
                 [("error", f"Failed to read config file: open {path}: no such file or directory"),
                  ("info", USE_DEFAULT)],
                 [("ERROR", f"{path} file not found"), ("DEBUG", USE_DEFAULT)])


@isolated
def test_file_that_cannot_be_opened(exporter, tmp_path, socket_path):
    reason = f"open {socket_path}: no such device or address"
    err, log = run_with_defaults(exporter, tmp_path, ["-c", socket_path])
    check_logged(err, log,
                 [("error", f"Failed to read config file: {reason}"), ("info", USE_DEFAULT)],
                 [("ERROR", f"Failed to open config file: {reason}"),
                  ("ERROR", f"Failed to unpack config: {reason}"), ("INFO", USE_DEFAULT)])


@isolated
@pytest.mark.parametrize("kind,why", [("directory", "is a directory"),
                                      ("fifo", "not a regular file")])
def test_file_that_cannot_be_read(exporter, tmp_path, kind, why):
    # A directory opens but does not read. A FIFO without a writer would hold
    # start-up forever: it is refused at once (run_with_defaults bounds the
    # set-up in time).
    path = tmp_path / "conf.d"
    if kind == "directory":
        path.mkdir()
    else:
        os.mkfifo(path)
    reason = f"read {path}: {why}"
    err, log = run_with_defaults(exporter, tmp_path, ["-c", str(path)])
    check_logged(err, log,
                 [("error", f"Failed to read config file: {reason}"), ("info", USE_DEFAULT)],
                 [("ERROR", f"Failed to unpack config: {reason}"), ("INFO", USE_DEFAULT)])


@isolated
@pytest.mark.parametrize("text", ["", "# only comments\n\n# here\n"])
def test_empty_file(exporter, tmp_path, text):
    path = tmp_path / "empty.yaml"
    path.write_text(text)
    err, log = run_with_defaults(exporter, tmp_path, ["-c", str(path)])
    check_logged(err, log,
                 [("info", f"Loaded config file from: {path}"),
                  ("info", "CommonConfig file loaded")],
                 [("ERROR", "Failed to unpack config: EOF"), ("INFO", USE_DEFAULT)])


@isolated
@pytest.mark.parametrize("text,error", [
    ("port: 9100\n  level: info\n", "yaml: line 2: mapping values are not allowed in this context"),
    ("port: 9100\nscrape_uri: [x\n", "yaml: line 3: did not find expected ',' or ']'"),
    (b"port: 9100\nscrape_uri: \xc3\x28\n", "yaml: line 2: invalid trailing UTF-8 octet"),
    (b"\x7fELF\x02\x01\x01\x00", "yaml: line 1: control characters are not allowed"),
])
def test_malformed_file_decodes_nothing(exporter, tmp_path, text, error):
    # The file's port would be 9100: the exporter serves on 8080 all the same.
    path = tmp_path / "bad.yaml"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    err, log = run_with_defaults(exporter, tmp_path, ["-c", str(path)])
    check_logged(err, log,
                 [("error", f"Failed to parse config file: {error}"), ("info", USE_DEFAULT)],
                 [("ERROR", f"Failed to unpack config: {error}"), ("INFO", USE_DEFAULT)])


@isolated
def test_huge_file_is_refused(exporter, tmp_path):
    path = tmp_path / "huge.yaml"
    with open(path, "wb") as f:
        f.write(b"port: 9100\n")
        f.truncate(100 << 20)
    reason = f"read {path}: file is larger than 1048576 bytes"
    err, log = run_with_defaults(exporter, tmp_path, ["-c", str(path)])
    check_logged(err, log,
                 [("error", f"Failed to read config file: {reason}"), ("info", USE_DEFAULT)],
                 [("ERROR", f"Failed to unpack config: {reason}"), ("INFO", USE_DEFAULT)])


# Runs whose file keeps a free port and a log file in the temp dir.

def run(exporter, config, args=()):
    """Starts, asks for /metrics and /m, stops; returns the exporter, its
    standard error and the two statuses."""
    e = exporter(config=config, args=args)
    statuses = e.request("/metrics")[0], e.request("/m")[0]
    status, _, err = e.stop()
    assert status == 0, err
    return e, err, statuses


def test_mismatched_common_values(exporter):
    # The harness's file starts with address, port and log: log_path on lines 1-4.
    e, err, statuses = run(exporter, "  max_age: 7d\n  level: [info]\nmetricsPath: /m\n"
                                     "port: \"9100\"\n")
    assert statuses == (404, 200)  # the file's port and metrics path apply
    check_logged(err, e.log_text(),
                 [("error", "Failed to parse config file: yaml: unmarshal errors:"
                            "\n  line 5: cannot unmarshal !!str `7d` into time.Duration"
                            "\n  line 6: cannot unmarshal !!seq into string"
                            "\n  line 8: cannot unmarshal !!str `9100` into int64"),
                  ("info", USE_DEFAULT)],
                 [])


def test_mismatched_settings_value(exporter):
    e, err, _ = run(exporter, "scrape_uri: http://b/metrics\ninsecure: \"true\"\n")
    check_logged(err, e.log_text(),
                 [("info", f"Loaded config file from: {e.config_path}"),
                  ("info", "CommonConfig file loaded")],
                 [("ERROR", "Failed to unpack config: yaml: unmarshal errors:"
                            "\n  line 6: cannot unmarshal !!str `true` into bool"),
                  ("INFO", USE_DEFAULT)])


def test_valid_file(exporter):
    e, err, statuses = run(exporter, "  level: info\nmetricsPath: /m\n"
                                     "scrape_uri: http://b/metrics\ninsecure: yes\n")
    assert statuses == (404, 200)
    check_logged(err, e.log_text(),
                 [("info", f"Loaded config file from: {e.config_path}"),
                  ("info", "CommonConfig file loaded")],
                 [])
    assert "Insecure mode" not in err + e.log_text()


@pytest.mark.parametrize("file_uri,args,overridden", [
    ("scrape_uri: http://b/metrics\n", ["-s", "http://a/metrics"], True),
    ("", ["--scrape_uri=http://a/metrics"], True),
    ("scrape_uri: http://b/metrics\n", [], False),
    ("scrape_uri: http://b/metrics\n", ["-s", "ftp://a/metrics"], False),  # refused by the checks
    ("insecure: maybe\n", ["-s", "http://a/metrics"], True),
])
def test_scrape_uri_override(exporter, file_uri, args, overridden):
    e, err, _ = run(exporter, file_uri, args)
    got = [msg for _, msg in log_entries(e.log_text()) if msg == OVERRIDE]
    assert got == ([OVERRIDE] if overridden else [])
    # The override comes after whatever Unpack had to say.
    entries = settings_entries(e.log_text())
    if overridden:
        assert entries[-1] == ("INFO", OVERRIDE)


# The journal's copy: once the log file is set up, entries at or above
# log.journal_level also reach standard error headed by their syslog priority,
# which is what systemd's journal reads from a service.

FAILING_PGREP = "#!/bin/sh\nexit 2\n"
PGREP_ERROR = "Failed to execute pgrep command: failed to execute pgrep: exit status 2"
PRIORITY_LINE = re.compile(r"<([0-7])>\[(ERROR|WARNING|INFO|DEBUG)\] (.*)")


def journal_run(exporter, config):
    e = exporter(config=config, pgrep=FAILING_PGREP,
                 args=["--use_ratelimit", "--rate_limit_size=5", "--rate_limit_interval=1h"])
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0, err
    journal = []
    for line in err.splitlines():
        if line.startswith("level="):
            continue  # the start-up lines, before the log file
        m = PRIORITY_LINE.fullmatch(line)
        assert m, f"neither a start-up nor a journal line: {line!r}"
        journal.append((m.group(1), m.group(2), m.group(3)))
    return e, journal


@pytest.mark.parametrize("config,priorities,want", [
    # Without the key, or with it empty, nothing goes there.
    ("  level: debug\n", set(), []),
    ("  level: debug\n  journal_level: \"\"\n", set(), []),
    ("  level: debug\n  journal_level: error\n", {"3"}, [("3", "ERROR", PGREP_ERROR)]),
    # The warnings about the file's level word reach the journal too.
    ("  level: warning\n  journal_level: Warn\n", {"3", "4"},
     [("4", "WARNING", "unknown log level: warning, use default level: warn"),
      ("4", "WARNING", "support level is [debug,info,warn]"),
      ("3", "ERROR", PGREP_ERROR)]),
    # More verbose than the file: info reaches the journal, not the file;
    # the rate limiter's debug entry reaches neither.
    ("  level: warn\n  journal_level: info\n", {"3", "6"}, None),
])
def test_journal_level_copies_entries_with_their_priority(exporter, config, priorities, want):
    e, journal = journal_run(exporter, config)
    assert {p for p, _, _ in journal} == priorities
    if want is not None:
        assert journal == want
    else:
        assert ("6", "INFO", "collection mode: commands") in journal
        assert ("6", "INFO", f"Server is running on 127.0.0.1:{e.port}") in journal
        assert ("3", "ERROR", PGREP_ERROR) in journal
        assert all(lvl != "INFO" for lvl, _ in log_entries(e.log_text()))
    # Each entry keeps its place in the file as well, at the file's level.
    file_errors = [msg for lvl, msg in log_entries(e.log_text()) if lvl == "ERROR"]
    assert file_errors == [PGREP_ERROR]


def test_unknown_journal_level_is_refused_like_any_mismatch(exporter):
    e, journal = journal_run(exporter, "  journal_level: loud\n  level: debug\n")
    assert journal == []
    check_logged(e.stderr, e.log_text(),
                 [("error", "Failed to parse config file: yaml: unmarshal errors:"
                            "\n  line 5: invalid journal_level \"loud\": must be error, warn,"
                            " info or debug (empty: none)"),
                  ("info", USE_DEFAULT)],
                 [])
    # The rest of the log section still applies.
    assert any(lvl == "DEBUG" for lvl, _ in log_entries(e.log_text()))


@pytest.mark.parametrize("config,mode", [
    ("", "commands"),
    ("collection: commands\n", "commands"),
    ("collection: native\njournal_directory: /nonexistent\n", "native"),
])
def test_collection_mode_in_force_is_logged(exporter, config, mode):
    e = exporter(config="  level: info\n" + config)
    e.stop()
    assert ("INFO", f"collection mode: {mode}") in log_entries(e.log_text())
