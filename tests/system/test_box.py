"""The Debian package on a booted Debian 12, as an operator meets it: systemd as
PID 1, the real OpenSSH server with real password logins, the real journal.
tests/system/run.sh boots the container and gives its systemd's PID; each test
runs commands inside it with nsenter, in order: install, the counts in both
collection modes, the README's TLS steps, a reload of the web configuration, a
warning in the journal, a broken web configuration ending as a failed unit,
reinstall and purge."""

import os
import pathlib
import re
import shlex
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
PID = os.environ.get("AG_BOX_PID", "")
DEB = os.environ.get("AG_BOX_DEB", "")
REPORT = os.environ.get("AG_BOX_REPORT", "")
CONFIG = "/etc/orlix/authgauge.yaml"
WEB_CONFIG = "/etc/orlix/authgauge-web.yml"
LOG = "/var/log/authgauge/authgauge.log"
USER, PASSWORD = "tester", "pw-of-tester"
# The container's environment, not the host's (its CA bundle variables).
ENV = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C.UTF-8",
       "DEBIAN_FRONTEND=noninteractive"]

if not PID:
    pytest.fail("run by tests/system/run.sh, which boots the container", pytrace=False)


def box(script, check=True, timeout=120, input=None):
    """Runs a shell script as root inside the container; its output."""
    out = subprocess.run(["timeout", "-k", "5", str(timeout), "nsenter", "-t", PID, "-a", *ENV,
                          "sh", "-c", script], capture_output=True, text=True, input=input)
    if check:
        assert out.returncode == 0, f"{script}\nexited {out.returncode}\n{out.stdout}{out.stderr}"
    return out


def write(path, text):
    box(f"cat > {path}", input=text)


def report(line):
    if REPORT:
        with open(REPORT, "a") as f:
            f.write(line + "\n")


def metrics(url="http://127.0.0.1:8080/metrics", curl=""):
    """{series: value} of one scrape; `curl` replaces the plain curl command."""
    cmd = curl or f"curl -sS --fail --max-time 20 {url}"
    body = box(cmd).stdout
    return {m[1]: float(m[2]) for m in re.finditer(r"^(ssh_\S+) (\S+)$", body, re.M)}


def wait_serving(curl="", timeout=20):
    """The first scrape that the started service answers."""
    end = time.monotonic() + timeout
    while True:
        try:
            return metrics(curl=curl)
        except AssertionError:
            if time.monotonic() > end:
                raise
            time.sleep(0.2)


def wait_counts(expected, curl="", timeout=20):
    """Scrapes until the login gauges read `expected` (journald takes sshd's
    lines a moment after the login ends); the last scrape."""
    end = time.monotonic() + timeout
    while True:
        got = metrics(curl=curl)
        counts = (got.get("ssh_login_success"), got.get("ssh_login_failed"))
        if counts == expected or time.monotonic() > end:
            assert counts == expected, got
            return got
        time.sleep(0.2)


def ssh_logins(accepted, failed):
    ssh = ("sshpass -p {} ssh -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
           "-o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1 -o LogLevel=error "
           f"{USER}@127.0.0.1 true")
    for _ in range(accepted):
        box(ssh.format(shlex.quote(PASSWORD)))
    for _ in range(failed):
        assert box(ssh.format("wrong"), check=False).returncode == 255


def set_key(text, key, value):
    """The configuration `text` with the top-level `key` set to `value`."""
    text, n = re.subn(rf"^{key}:.*$", f"{key}: {value}", text, flags=re.M)
    return text if n else text + f"{key}: {value}\n"


def restart():
    box("systemctl restart authgauge")


def unit_property(name):
    return box(f"systemctl show -p {name} --value authgauge").stdout.strip()


# The README's steps as an operator copies them.

def readme_commands(marker):
    """The indented command block of the README that holds `marker`."""
    for block in re.findall(r"(?:^ {4}.*\n)+", README, re.M):
        if marker in block:
            return "\n".join(line[4:] for line in block.splitlines()) + "\n"
    pytest.fail(f"the README has no command block with {marker!r}")


def readme_yaml(marker):
    for block in re.findall(r"^```yaml\n(.*?)^```", README, re.M | re.S):
        if marker in block:
            return block
    pytest.fail(f"the README has no yaml block with {marker!r}")


def readme_curl():
    """The README's test scrape, failing on an error answer."""
    command = readme_commands("curl --cacert").replace("\\\n", " ")
    return command.replace("curl ", "curl -sS --fail --max-time 20 ", 1)


def test_install_starts_the_hardened_service():
    box(f"cd {os.path.dirname(DEB)} && apt-get install -y ./{os.path.basename(DEB)}",
        timeout=300)
    assert box("systemctl is-active authgauge").stdout.strip() == "active"
    assert box("systemctl is-enabled authgauge").stdout.strip() == "enabled"
    got = wait_serving()
    assert {"ssh_active_sessions", "ssh_login_success", "ssh_login_failed"} <= set(got), got
    # The listening sshd at least, as pgrep in the container counts it.
    sshd = len(box("pgrep sshd").stdout.split())
    assert got["ssh_active_sessions"] == sshd >= 1, got
    out = box("systemd-analyze security --no-pager authgauge").stdout
    level = re.search(r"Overall exposure level for authgauge.service: ([0-9.]+) (\S+)", out)
    assert level, out
    report(f"systemd-analyze security authgauge: {level[1]} {level[2]}")
    assert float(level[1]) <= 1.5, out


def test_real_logins_counted_in_both_collection_modes():
    box(f"useradd -m {USER} && echo {USER}:{PASSWORD} | chpasswd")

    before = metrics()
    ssh_logins(accepted=1, failed=2)
    after = wait_counts((before["ssh_login_success"] + 1, before["ssh_login_failed"] + 2))
    assert "collection mode: commands" in box(f"cat {LOG}").stdout

    config = box(f"cat {CONFIG}").stdout
    write(CONFIG, set_key(config, "collection", "native"))
    restart()
    # The hour, counted in the background from start-up, is the one the
    # commands read.
    wait_serving()
    wait_counts((after["ssh_login_success"], after["ssh_login_failed"]))
    assert "collection mode: native" in box(f"cat {LOG}").stdout
    ssh_logins(accepted=1, failed=1)
    got = wait_counts((after["ssh_login_success"] + 1, after["ssh_login_failed"] + 1))
    # The counter holds only what arrived since start-up, by sshd's method
    # and user: a password login of an ordinary user, accepted and failed.
    attempts = {frozenset(re.findall(r'(\w+)="([^"]*)"', k)): v for k, v in got.items()
                if k.startswith("ssh_login_attempts_total{")}
    assert len(attempts) == 2 * 7 * 3, got
    for result in ("success", "failed"):
        key = frozenset({("result", result), ("method", "password"), ("user", "other")})
        assert attempts[key] == 1, got
    assert sum(attempts.values()) == 2, got
    # Every failed line of the hour came from 127.0.0.1.
    assert got["ssh_login_failed_sources"] == 1, got
    assert got["ssh_login_failed_top_source"] == after["ssh_login_failed"] + 1, got


def test_readme_tls_steps_work_as_written():
    # The README's changes to the packaged configuration...
    config = box(f"cat {CONFIG}").stdout
    for line in readme_yaml("# added").splitlines():
        key, value = re.fullmatch(r"(\w+): (.*?)\s*(?:#.*)?", line).groups()
        config = set_key(config, key, value)
    write(CONFIG, config)
    # ...its web configuration file, with a hash made as it says...
    hashed = box(readme_commands("htpasswd -nbBC")).stdout
    assert hashed.startswith("$2y$10$"), hashed
    web = readme_yaml("tls_server_config:")
    web, n = re.subn(r"^(  prometheus: )\S+$", lambda m: m[1] + hashed, web, flags=re.M)
    assert n == 1, web
    write(WEB_CONFIG, web)
    # ...its self-signed certificate, ending with the restart...
    box(readme_commands("openssl req -x509"))
    assert box("stat -c '%G %a' /etc/ssl/private/authgauge.key").stdout.split() == \
        ["ssl-cert", "640"]
    # ...and its test, on 127.0.0.1 and by the host's name.
    got = wait_serving(curl=readme_curl())
    assert "ssh_login_success" in got, got
    fqdn = box("hostname --fqdn").stdout.strip()
    by_name = readme_curl().replace("https://127.0.0.1:", f"https://{fqdn}:")
    assert "ssh_login_failed" in metrics(curl=by_name)
    # Plain HTTP is refused now.
    assert box("curl -sS --fail --max-time 20 http://127.0.0.1:8080/metrics",
               check=False).returncode != 0


def test_web_configuration_reloads_without_restart():
    pid = unit_property("MainPID")
    web = box(f"cat {WEB_CONFIG}").stdout
    hashed = box("htpasswd -nbBC 10 '' 'second password' | tr -d ':\\n'").stdout
    # A second user, added in place: no restart.
    with_second, n = re.subn(r"^(  prometheus: .*\n)", lambda m: f"{m[1]}  grafana: {hashed}\n",
                             web, flags=re.M)
    assert n == 1, web
    write(WEB_CONFIG, with_second)
    second = readme_curl().replace("prometheus:the password", "grafana:second password")
    assert "ssh_login_success" in wait_serving(curl=second)
    assert unit_property("MainPID") == pid
    line = f"web configuration file {WEB_CONFIG} reloaded: TLS on, 2 users"
    end = time.monotonic() + 10
    while line not in (log := box(f"cat {LOG}").stdout) and time.monotonic() < end:
        time.sleep(0.2)
    assert line in log, log
    write(WEB_CONFIG, web)


def test_warning_reaches_the_journal_at_its_priority():
    web = box(f"cat {WEB_CONFIG}").stdout
    write(WEB_CONFIG, web.replace("min_version: TLS12", "min_version: TLS10"))
    restart()
    wait_serving(curl=readme_curl())
    journal = "journalctl -u authgauge -o cat --no-pager"
    warnings = box(f"{journal} -p warning").stdout
    assert "min_version TLS10 is deprecated" in warnings, warnings
    # The start-up line on standard output is at info priority.
    assert "Listening and serving authgauge on [https://" in box(journal).stdout
    assert "Listening and serving" not in warnings, warnings
    write(WEB_CONFIG, web)
    restart()
    wait_serving(curl=readme_curl())


BROKEN_KEY = f"web configuration file {WEB_CONFIG}: tls_server_config: key_file " \
    "/etc/ssl/private/authgauge.key: permission denied"
failed_status = {}


def test_broken_web_configuration_ends_as_failed_unit():
    # A key that the service's group may not read.
    box("chmod 0600 /etc/ssl/private/authgauge.key")
    try:
        # The restarts above count towards the start limit too: the count
        # starts afresh here, as for an operator who has not restarted lately.
        box("systemctl reset-failed authgauge")
        start = time.monotonic()
        restart()
        while unit_property("ActiveState") != "failed" and time.monotonic() - start < 75:
            time.sleep(0.5)
        elapsed = time.monotonic() - start
        report(f"broken web configuration: unit failed after {elapsed:.0f} s")
        assert unit_property("ActiveState") == "failed"
        assert elapsed <= 70
        # It was tried as often as the start limit allows, each time for the key.
        assert unit_property("NRestarts") == "5"
        errors = box("journalctl -u authgauge -p err -o cat --no-pager").stdout
        assert errors.count(BROKEN_KEY) >= 6, errors
        failed_status["text"] = box("systemctl status --no-pager authgauge", check=False).stdout
        assert "Start request repeated too quickly" in failed_status["text"]
    finally:
        box("chmod 0640 /etc/ssl/private/authgauge.key")
    box("systemctl reset-failed authgauge && systemctl start authgauge")
    assert "ssh_login_success" in wait_serving(curl=readme_curl())


def test_failed_unit_status_names_the_reason():
    assert "text" in failed_status, "the broken web configuration did not end as a failed unit"
    assert BROKEN_KEY in failed_status["text"], failed_status["text"]


def test_reinstall_keeps_the_edited_configuration_and_purge_removes_it():
    box(f"cd {os.path.dirname(DEB)} && apt-get install -y --reinstall "
        f"./{os.path.basename(DEB)}", timeout=300)
    config = box(f"cat {CONFIG}").stdout
    assert f"web_config_file: {WEB_CONFIG}" in config and "collection: native" in config, config
    assert box("systemctl is-active authgauge").stdout.strip() == "active"
    assert "ssh_login_success" in wait_serving(curl=readme_curl())
    assert box(f"test -s {LOG}", check=False).returncode == 0

    box("apt-get purge -y authgauge", timeout=300)
    left = box(f"ls -d {CONFIG} /usr/bin/authgauge /var/log/authgauge /var/log/private/authgauge "
               "/etc/systemd/system/authgauge.service "
               "/etc/systemd/system/multi-user.target.wants/authgauge.service", check=False)
    assert not left.stdout, left.stdout
    assert box("systemctl show -p LoadState --value authgauge").stdout.strip() == "not-found"
    assert box("pgrep -x authgauge", check=False).returncode == 1
