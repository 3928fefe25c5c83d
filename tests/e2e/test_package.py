"""The Debian package as an operator gets it: built once by scripts/package.sh,
its files and control data, lintian, the hardened unit, install, upgrade and
purge on a copy of this system, and the packaged binary with the packaged
configuration counting the logins of a real journal as an unprivileged member
of systemd-journal."""

import grp
import gzip
import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import pytest

from conftest import ROOT

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
UNIT = "authgauge.service"
CONFIG = "etc/orlix/authgauge.yaml"


def run(*cmd, **kw):
    kw.setdefault("timeout", 300)
    out = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)
    assert out.returncode == 0, f"{cmd} exited {out.returncode}\n{out.stdout}\n{out.stderr}"
    return out.stdout


def unit_dir():
    d = subprocess.run(["pkg-config", "systemd", "--variable=systemdsystemunitdir"],
                       capture_output=True, text=True).stdout.strip()
    return d or "/lib/systemd/system"


@pytest.fixture(scope="module")
def deb():
    out = run(ROOT / "scripts" / "package.sh", timeout=3600)
    path = pathlib.Path(out.splitlines()[-1])
    arch = run("dpkg", "--print-architecture").strip()
    version = run("dpkg-deb", "--field", path, "Version").strip()
    assert path.name == f"authgauge_{version}_{arch}.deb"
    return path


@pytest.fixture(scope="module")
def tree(deb):
    """The package unpacked (DEBIAN/ holds its control files), readable by all."""
    d = pathlib.Path(tempfile.mkdtemp(prefix="authgauge-deb-"))
    d.chmod(0o755)
    run("dpkg-deb", "-x", deb, d)
    run("dpkg-deb", "-e", deb, d / "DEBIAN")
    yield d
    shutil.rmtree(d, ignore_errors=True)


def test_package_holds_each_file_where_debian_looks(deb):
    listing = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        listing[path.split(" -> ")[0]] = (mode, owner)
    doc = "./usr/share/doc/authgauge/"
    expected = {
        "./usr/bin/authgauge": "-rwxr-xr-x",
        "./usr/share/man/man1/authgauge.1.gz": "-rw-r--r--",
        "./usr/share/bash-completion/completions/authgauge": "-rw-r--r--",
        "./usr/share/zsh/vendor-completions/_authgauge": "-rw-r--r--",
        f".{unit_dir()}/{UNIT}": "-rw-r--r--",
        f"./{CONFIG}": "-rw-r--r--",
        doc + "README.md": "-rw-r--r--",
        doc + "copyright": "-rw-r--r--",
        doc + "changelog.Debian.gz": "-rw-r--r--",
        "./usr/share/lintian/overrides/authgauge": "-rw-r--r--",
        doc + "examples/prometheus/prometheus.yml": "-rw-r--r--",
        doc + "examples/prometheus/authgauge.rules.yml": "-rw-r--r--",
        doc + "examples/prometheus/rules_test.yml": "-rw-r--r--",
        doc + "examples/prometheus/targets/authgauge-bastions.yml": "-rw-r--r--",
    }
    missing = sorted(set(expected) - set(listing))
    assert not missing, f"missing from the package: {missing}"
    assert {p: listing[p][0] for p in expected} == expected
    assert {owner for _, owner in listing.values()} == {"root/root"}
    assert all(mode == "drwxr-xr-x" for mode, _ in listing.values() if mode[0] == "d")


def test_control_data(deb, tree):
    depends = run("dpkg-deb", "--field", deb, "Depends")
    names = {re.match(r"\s*([a-z0-9.+-]+)", d).group(1) for d in depends.split(",")}
    # libc6 and friends come from the binary's own libraries.
    assert {"libc6", "procps", "systemd", "ssl-cert"} <= names, depends
    assert (tree / "DEBIAN" / "conffiles").read_text().split() == [f"/{CONFIG}"]
    for script in ("postinst", "prerm", "postrm"):
        path = tree / "DEBIAN" / script
        assert os.access(path, os.X_OK), script
        run("sh", "-n", path)


def test_binary_is_stripped_and_hardened(tree):
    binary = tree / "usr/bin/authgauge"
    sections = run("readelf", "--section-headers", "--wide", binary)
    assert ".symtab" not in sections and ".comment" not in sections
    assert "GNU_RELRO" in run("readelf", "--program-headers", "--wide", binary)
    assert re.search(r"FLAGS.*\bBIND_NOW\b", run("readelf", "--dynamic", "--wide", binary))


def test_generated_pages_come_from_the_binary(tree):
    man = gzip.decompress((tree / "usr/share/man/man1/authgauge.1.gz").read_bytes()).decode()
    assert man.startswith(".TH") and r"\-\-config" in man
    bash = (tree / "usr/share/bash-completion/completions/authgauge").read_text()
    assert "complete -o default -F" in bash
    zsh = (tree / "usr/share/zsh/vendor-completions/_authgauge").read_text()
    assert zsh.startswith("#compdef authgauge")


def test_lintian_reports_no_error_or_warning(deb):
    out = subprocess.run(["lintian", "--allow-root", str(deb)], capture_output=True,
                         text=True, timeout=600)
    findings = [line for line in out.stdout.splitlines() if line.startswith(("E:", "W:"))]
    assert not findings, out.stdout
    assert out.returncode == 0, out.stdout + out.stderr


def unit_settings(text):
    return [tuple(line.split("=", 1)) for line in text.splitlines()
            if "=" in line and not line.startswith("#")]


def test_unit_is_hardened(tree):
    unit = tree / unit_dir().lstrip("/") / UNIT
    out = run("systemd-analyze", "security", "--offline=true", unit)
    score = float(re.search(r"Overall exposure level for \S+: ([0-9.]+)", out).group(1))
    assert score <= 1.5, out
    settings = unit_settings(unit.read_text())
    assert ("ExecStart", "/usr/bin/authgauge -c /etc/orlix/authgauge.yaml") in settings
    # The journal's group, and Debian's group for private keys in /etc/ssl/private.
    assert ("SupplementaryGroups", "systemd-journal ssl-cert") in settings
    assert ("LogsDirectory", "authgauge") in settings
    # Hardening that breaks the exporter: hidden processes empty the metrics,
    # and journalctl must raise its own open-file limit.
    assert not [v for k, v in settings if k == "ProtectProc" and v in ("invisible", "noaccess")]
    assert not [v for k, v in settings
                if k == "SystemCallFilter" and v.startswith("~") and "@resources" in v]


def unit_sections(text):
    """{section: {key: value}}; a later line for a key wins."""
    sections, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            current[key] = value
    return sections


def seconds(value):
    m = re.fullmatch(r"(\d+)(s|min)?", value)
    assert m, value
    return int(m.group(1)) * (60 if m.group(2) == "min" else 1)


def test_failing_start_ends_as_failed_unit_within_a_minute(tree):
    sections = unit_sections((tree / unit_dir().lstrip("/") / UNIT).read_text())
    unit, service = sections["Unit"], sections["Service"]
    assert service["Restart"] == "on-failure"
    # The start limit belongs to [Unit]; in [Service] systemd would ignore it.
    assert not {"StartLimitIntervalSec", "StartLimitBurst"} & set(service)
    restart = seconds(service["RestartSec"])
    interval = seconds(unit["StartLimitIntervalSec"])
    burst = int(unit["StartLimitBurst"])
    # A failing start is retried a few times...
    assert burst >= 3
    # ...and, RestartSec apart, one start more than the burst falls inside
    # the interval, so the limit is reached: the unit fails after about
    # burst * RestartSec, within a minute.
    assert burst * restart < interval
    assert burst * restart <= 60


def test_packaged_configuration(tree):
    text = (tree / CONFIG).read_text()
    for line in ["address: 127.0.0.1", "port: 8080", "journal_units: [ssh.service, sshd.service]",
                 "  level: info", "  log_path: /var/log/authgauge/authgauge.log",
                 "  journal_level: warn"]:
        assert re.search(f"^{re.escape(line)}$", text, re.M), line


# Install, verify the installed unit, edit the configuration, upgrade, remove
# and purge on an overlay of this system in a private mount namespace: the
# real system stays untouched.
LIFECYCLE = r"""
set -eu
m=$1/merged
mkdir -p $1/upper $1/work $m
mount -t overlay overlay -o lowerdir=/,upperdir=$1/upper,workdir=$1/work $m
mount --rbind /dev $m/dev
mount -t proc proc $m/proc
# An empty /run: no /run/systemd/system, as in a container without systemd.
mount -t tmpfs tmpfs $m/run
mount -t tmpfs tmpfs $m/tmp
cp "$2" $m/tmp/authgauge.deb
inroot() { chroot $m "$@"; }
inroot dpkg -i /tmp/authgauge.deb
echo enabled: $(readlink $m/etc/systemd/system/multi-user.target.wants/authgauge.service)
# With the binary at its ExecStart path and the man page installed.
inroot systemd-analyze verify "$3" >$1/verify.txt 2>&1 || echo "exit status $?" >>$1/verify.txt
echo "# the operator's own line" >> $m/etc/orlix/authgauge.yaml
inroot dpkg -i /tmp/authgauge.deb
echo kept: $(grep -c "the operator's own line" $m/etc/orlix/authgauge.yaml)
mkdir -p $m/var/log/private/authgauge
ln -s private/authgauge $m/var/log/authgauge
touch $m/var/log/private/authgauge/authgauge.log
inroot dpkg -r authgauge
echo removed: $(test -e $m/usr/bin/authgauge && echo binary || echo nothing) \
  $(test -e $m/etc/orlix/authgauge.yaml && echo config) \
  $(test -e $m/var/log/private/authgauge && echo log)
inroot dpkg -P authgauge
echo purged: $(ls -d $m/etc/orlix $m/var/log/authgauge $m/var/log/private/authgauge \
  $m/etc/systemd/system/multi-user.target.wants/authgauge.service 2>/dev/null | wc -l)
"""


@pytest.fixture(scope="module")
def lifecycle(deb):
    """What the life cycle above reported, and systemd-analyze verify's output."""
    # The install is tried on an overlay of / in a mount namespace of its own:
    # a machine that allows no such namespace cannot run it, whatever is installed.
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine allows no private mount namespace")
    work = pathlib.Path(tempfile.mkdtemp(prefix="authgauge-dpkg-"))
    try:
        out = run("unshare", "--mount", "--propagation", "private", "sh", "-c", LIFECYCLE,
                  "lifecycle", work, deb, f"{unit_dir()}/{UNIT}", timeout=600)
        verify = (work / "verify.txt").read_text()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    return report, out, verify


def test_installed_unit_verifies(lifecycle):
    _, _, verify = lifecycle
    assert not verify.strip(), verify


def test_install_upgrade_remove_purge_without_systemd(lifecycle):
    report, out, _ = lifecycle
    assert report["enabled"] == f"{unit_dir()}/{UNIT}", out
    assert report["kept"] == "1", out
    assert report["removed"] == "nothing config log", out
    assert report["purged"] == "0", out


def export_entry(cursor, unit, message, age_s):
    now_us = time.time_ns() // 1000
    return (f"__CURSOR=s={cursor}\n__REALTIME_TIMESTAMP={now_us - age_s * 1_000_000}\n"
            f"__MONOTONIC_TIMESTAMP={cursor}\n_BOOT_ID=6d3a1c6e2b9f4f0e9a8b7c6d5e4f3a2b\n"
            f"_SYSTEMD_UNIT={unit}\n_TRANSPORT=syslog\nPRIORITY=6\nMESSAGE={message}\n\n")


def make_journal(directory, entries):
    """A journal file in `directory` with `entries` (unit, message, age in s),
    readable only by root and the systemd-journal group, like the system's."""
    directory.mkdir()
    # Oldest first, as a journal is written: journalctl --since seeks by time.
    entries = sorted(entries, key=lambda e: -e[2])
    text = "".join(export_entry(i + 1, *e) for i, e in enumerate(entries))
    run(JOURNAL_REMOTE, f"--output={directory}/ssh.journal", "--split-mode=none", "-",
        input=text)
    journal_gid = grp.getgrnam("systemd-journal").gr_gid
    for path in (directory, directory / "ssh.journal"):
        os.chown(path, 0, journal_gid)
    directory.chmod(0o750)
    (directory / "ssh.journal").chmod(0o640)


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=20) as r:
        body = r.read().decode()
    return {m[1]: float(m[2]) for m in re.finditer(r"^(ssh_\w+) (\S+)$", body, re.M)}


def wait_listening(proc, port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if proc.poll() is not None:
            out, err = proc.communicate()
            raise AssertionError(f"authgauge exited {proc.returncode}\n{out}\n{err}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise AssertionError("authgauge did not start listening")


def test_packaged_binary_counts_ssh_logins_as_journal_reader(tree, held_port):
    work = pathlib.Path(tempfile.mkdtemp(prefix="authgauge-run-"))
    work.chmod(0o755)
    procs = []
    try:
        make_journal(work / "journal", [
            ("ssh.service", "Accepted publickey for alice from 10.0.0.1 port 50000 ssh2", 600),
            ("ssh.service", "Accepted password for bob from 10.0.0.2 port 50001 ssh2", 300),
            ("ssh.service", "Failed password for bob from 10.0.0.2 port 50002 ssh2", 900),
            ("ssh.service", "Failed password for invalid user eve from 10.0.0.3 port 1 ssh2", 60),
            ("ssh.service", "Failed publickey for root from 10.0.0.3 port 2 ssh2", 30),
            ("sshd.service", "Failed password for carol from 10.0.0.4 port 3 ssh2", 120),
            ("ssh.service", "Accepted publickey for mallory from 10.0.0.5 port 4 ssh2", 7200),
            ("cron.service", "Failed to start Accepted jobs", 60),
        ])
        bin_dir = work / "bin"
        bin_dir.mkdir()
        journalctl = shutil.which("journalctl", path="/usr/bin:/bin")
        wrapper = bin_dir / "journalctl"
        wrapper.write_text(f'#!/bin/sh\nexec {journalctl} --directory={work}/journal "$@"\n')
        wrapper.chmod(0o755)
        # A process named sshd, so that the real pgrep has something to find.
        fake_sshd = work / "sshd"
        shutil.copy("/bin/sleep", fake_sshd)
        procs.append(subprocess.Popen([str(fake_sshd), "120"]))

        nobody = pwd.getpwnam("nobody")
        log_dir = work / "log"
        log_dir.mkdir()
        os.chown(log_dir, nobody.pw_uid, nobody.pw_gid)
        port = held_port().port
        config, n = re.subn(r"^port: .*$", f"port: {port}", (tree / CONFIG).read_text(),
                            flags=re.M)
        config, m = re.subn(r"^(\s+log_path:).*$", rf"\g<1> {log_dir}/authgauge.log", config,
                            flags=re.M)
        assert (n, m) == (1, 1), "the packaged configuration changed shape"
        (work / "authgauge.yaml").write_text(config)
        (work / "authgauge.yaml").chmod(0o644)

        journal_gid = grp.getgrnam("systemd-journal").gr_gid
        cmd = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
               f"--groups={journal_gid}", "--", str(tree / "usr/bin/authgauge"),
               "-c", str(work / "authgauge.yaml")]
        env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "LANG": "C.UTF-8"}
        exporter = subprocess.Popen(cmd, env=env, cwd=work, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(exporter)
        wait_listening(exporter, port)

        sshd_count = len(run("pgrep", "sshd").split())
        gauges = scrape(port)
        exporter.send_signal(signal.SIGTERM)
        assert exporter.wait(timeout=10) == 0
        log_file = log_dir / "authgauge.log"
        log = log_file.read_text() if log_file.exists() else ""
        # Two of the hour's logins succeeded and four failed, in both units;
        # the two-hour-old login and the other unit's line are not counted.
        assert gauges == {"ssh_active_sessions": sshd_count, "ssh_login_success": 2,
                          "ssh_login_failed": 4}, log
        assert log, "nothing logged at the configured log path"
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.communicate()
        shutil.rmtree(work, ignore_errors=True)
