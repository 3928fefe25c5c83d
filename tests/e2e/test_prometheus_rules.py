"""The Prometheus examples an operator copies: promtool accepts the scrape
configuration (with its file_sd targets), the alerting rules and their unit
tests, and the rules ask for series that the exporter really serves."""

import re
import subprocess

import pytest

from conftest import ROOT

EXAMPLES = ROOT / "examples" / "prometheus"
PROMTOOL = "/usr/bin/promtool"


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
    exprs = re.findall(r"^\s*expr:(.*)$", (EXAMPLES / "authgauge.rules.yml").read_text(), re.M)
    asked = {name for expr in exprs for name in re.findall(r"\bssh_[a-z_]+", expr)}
    assert asked, "no ssh_ series in the rules"
    status, _, body = exporter().request("/metrics")
    assert status == 200
    served = set(re.findall(r"^(ssh_[a-z_]+) ", body.decode(), re.M))
    assert asked <= served, f"the rules ask for {sorted(asked - served)}, not served"
