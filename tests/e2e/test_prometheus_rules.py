"""The Prometheus examples an operator copies: promtool accepts the scrape
configuration (with its file_sd targets), the alerting rules and their unit
tests, and the rules ask for series that the exporter really serves, in the
collection mode that serves them."""

import re
import subprocess
import time

import pytest

from conftest import ROOT
from journal_fixtures import now_usec, write_journal

EXAMPLES = ROOT / "examples" / "prometheus"
PROMTOOL = "/usr/bin/promtool"
# Served only with collection: native. A rule that asks for one of them is
# checked against a native-mode exporter, the others against commands mode.
NATIVE_ONLY = {"ssh_login_attempts_total", "ssh_invalid_user_attempts_total",
               "ssh_login_failed_sources", "ssh_login_failed_top_source"}
SELECTOR = re.compile(r"\b(ssh_[a-z_]+)(?:\{([^}]*)\})?")
MATCHER = re.compile(r'(\w+)\s*(=~|!~|!=|=)\s*"([^"]*)"')
SAMPLE = re.compile(r"^(ssh_[a-z_]+)(?:\{(.*)\})? ", re.M)
LABEL = re.compile(r'(\w+)="((?:[^"\\]|\\.)*)"')


def rule_exprs():
    return re.findall(r"^\s*expr:(.*)$", (EXAMPLES / "authgauge.rules.yml").read_text(), re.M)


def selectors(expr):
    """(name, [(label, op, value)]) of each ssh_ series an expression asks for."""
    return [(name, MATCHER.findall(matchers or "")) for name, matchers in SELECTOR.findall(expr)]


def served(body):
    """{name: [{label: value}]} of a text exposition's ssh_ samples."""
    out = {}
    for name, labels in SAMPLE.findall(body.decode()):
        out.setdefault(name, []).append(dict(LABEL.findall(labels)))
    return out


@pytest.mark.parametrize("args", [
    ["check", "config", "prometheus.yml"],
    ["check", "rules", "authgauge.rules.yml"],
    ["test", "rules", "rules_test.yml"],
], ids=" ".join)
def test_promtool_accepts_examples(args):
    run = subprocess.run([PROMTOOL, *args], cwd=EXAMPLES, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr


def test_rules_ask_for_series_the_exporter_serves(exporter):
    # A renamed gauge would leave the alerts silent for ever, and the rules'
    # own unit tests (made-up series) would not notice.
    asked = {name for expr in rule_exprs() for name, _ in selectors(expr)}
    assert asked, "no ssh_ series in the rules"
    status, _, body = exporter().request("/metrics")
    assert status == 200
    missing = asked - NATIVE_ONLY - set(served(body))
    assert not missing, f"the rules ask for {sorted(missing)}, not served"


# Login lines that arrive while a native-mode exporter runs, one of each
# kind that the rules single out.
ARRIVALS = [
    "Accepted password for alice from 192.0.2.1 port 50000 ssh2",
    "Failed password for root from 192.0.2.2 port 50001 ssh2",
    "Invalid user admin from 192.0.2.3 port 50002",
    "Failed password for invalid user admin from 192.0.2.3 port 50002 ssh2",
]


def entries(messages, now, age):
    fields = {"_SYSTEMD_UNIT": "ssh.service", "_PID": 4000, "_UID": 0, "_COMM": "sshd"}
    return [(now - age * 1_000_000 + i, {**fields, "MESSAGE": m}) for i, m in enumerate(messages)]


def test_native_rules_ask_for_series_and_labels_native_mode_serves(exporter, tmp_path):
    # The counters count the lines that arrive after start-up: the journal
    # holds one older line at the start, the login lines come after.
    journal, arrivals = tmp_path / "journal", tmp_path / "arrivals"
    write_journal(journal, "backlog", entries(["Server listening on :: port 22."], now_usec(), 60))
    e = exporter(config=f"collection: native\njournal_directory: {journal}\n"
                        "journal_units: [ssh.service]\n")
    write_journal(arrivals, "new", entries(ARRIVALS, now_usec(), 5))
    (arrivals / "new.journal").rename(journal / "new.journal")
    # The hour is counted in the background; until then no login series.
    deadline = time.monotonic() + 20
    while True:
        status, _, body = e.request("/metrics")
        assert status == 200
        series = served(body)
        if "ssh_login_failed_sources" in series or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    native = [expr for expr in rule_exprs() if {n for n, _ in selectors(expr)} & NATIVE_ONLY]
    assert native, "no rule asks for a native series"
    for expr in native:
        for name, matchers in selectors(expr):
            assert name in series, f"{expr.strip()}: {name} not served in native mode"
            for label, op, value in matchers:
                have = [s.get(label) for s in series[name]]
                assert any(h is not None for h in have), f"{expr.strip()}: {name} has no {label}"
                if op == "=":
                    assert value in have, f"{expr.strip()}: no {name} with {label}={value!r}"
                elif op == "=~":
                    assert any(h is not None and re.fullmatch(value, h) for h in have), \
                        f"{expr.strip()}: no {name} with {label} matching {value!r}"
