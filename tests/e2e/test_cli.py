"""The command line of the real binary: error lines, the usage text, the
generators (man page, completion scripts) and option values reaching the
running exporter."""

import os
import subprocess

import pytest

from conftest import BINARY, ROOT

VERSION_LINE = 'level=info msg="authgauge version: 1.0.0\\n"'

USAGE_80 = (ROOT / "tests/unit/config/testdata/usage_80.txt").read_text()


def run(args, tmp_path, argv0=None, env=None, timeout=10):
    """Runs the binary to its end; (status, stdout, stderr)."""
    e = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
    e.update(env or {})
    p = subprocess.run([argv0 or str(BINARY), *args], executable=str(BINARY), cwd=tmp_path,
                       env=e, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


@pytest.fixture
def on_path(tmp_path):
    """A PATH where `authgauge` is the binary under test, as an installed one would be."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "authgauge").symlink_to(BINARY)
    return f"{bin_dir}:/usr/bin:/bin"


@pytest.mark.parametrize("args,message", [
    (["--nope"], "unknown long flag '--nope'"),
    (["--nope", "-h"], "unknown long flag '--nope'"),
    (["--no-config"], "unknown long flag '--no-config'"),
    (["--insecure=false"], "unexpected false"),
    (["-s"], "expected argument for flag '-s'"),
    (["-c", "a.yaml", "-c", "b.yaml"], "flag 'config' cannot be repeated"),
    (["--rate_limit_interval", "90"], 'time: missing unit in duration "90"'),
    (["--rate_limit_size=ten"], 'invalid integer "ten"'),
    (["@missing.args"], 'failed to open arguments file "missing.args": no such file or directory'),
    (["@."], 'failed to read arguments from ".": is a directory'),
    (["@"], "expected @ file to expand arguments from"),
])
def test_error_line_and_status(tmp_path, args, message):
    status, out, err = run(args, tmp_path, argv0="/usr/local/bin/authgauge")
    assert status == 1
    assert out == ""
    # Nothing but the version line comes before: no other set-up step runs.
    assert err.splitlines() == [VERSION_LINE, f"authgauge: error: {message}, try --help"]


@pytest.mark.parametrize("writer", [False, True])
def test_arguments_file_that_is_a_fifo_is_refused_at_once(tmp_path, writer):
    # Without a writer a plain open would wait forever; with one that never
    # writes, the read would. `run` bounds the whole run in time.
    fifo = tmp_path / "args.fifo"
    os.mkfifo(fifo)
    held = os.open(fifo, os.O_RDWR) if writer else None
    try:
        status, out, err = run(["@args.fifo"], tmp_path, timeout=5)
    finally:
        if held is not None:
            os.close(held)
    assert status == 1
    assert err.splitlines()[-1] == (
        'authgauge: error: failed to read arguments from "args.fifo": not a regular file,'
        " try --help")


def test_error_names_the_program_as_started(tmp_path):
    status, _, err = run(["-x"], tmp_path, argv0="./renamed-gauge")
    assert status == 1
    assert err.splitlines()[-1] == "renamed-gauge: error: unknown short flag '-x', try --help"


def test_help_on_standard_error(tmp_path):
    status, out, err = run(["-h", "--rate_limit_size=abc", "-c", "a", "-c", "b"], tmp_path)
    assert status == 0
    assert out == ""
    assert err == VERSION_LINE + "\n" + USAGE_80


def test_help_wraps_to_columns(tmp_path):
    status, _, err = run(["--help"], tmp_path, env={"COLUMNS": "50"})
    assert status == 0
    rows = err.split("Flags:\n")[1].splitlines()
    assert rows[:3] == ["  -h, --help                    Show",
                        "                                context-sensitive",
                        "                                help (also try"]
    assert all(len(r.rstrip()) <= 50 for r in rows if "--config=" not in r)


def test_help_from_an_arguments_file(tmp_path):
    (tmp_path / "args").write_text("# comments are skipped\n-h\n")
    status, out, err = run(["@args"], tmp_path)
    assert (status, out) == (0, "")
    assert err.endswith(USAGE_80)


def test_long_help_on_standard_output(tmp_path):
    status, out, err = run(["--help-long"], tmp_path)
    assert status == 0
    assert out.startswith("usage: authgauge [<flags>]\n")
    assert "--completion-script-zsh" in out
    assert err == VERSION_LINE + "\n"


def test_man_page_renders_without_warnings(tmp_path):
    status, page, _ = run(["--help-man"], tmp_path)
    assert status == 0
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C")
    warnings = subprocess.run(["man", "--warnings", "-l", "-"], input=page.encode(), env=env,
                              capture_output=True, timeout=30)
    assert warnings.returncode == 0
    assert warnings.stderr == b""
    text = warnings.stdout.decode()
    assert "NAME" in text and "OPTIONS" in text
    assert "-s, --scrape_uri=SCRAPE_URI" in text
    assert "Ignore server certificate if using https, Default: false." in text


def test_completion_candidates(tmp_path):
    status, out, _ = run(["--completion-bash", "--rate"], tmp_path)
    assert status == 0
    assert out.splitlines() == ["--rate_limit_interval", "--rate_limit_size"]


BASH_COMPLETE = r"""
source <(authgauge --completion-script-bash 2>/dev/null)
fn=$(complete -p authgauge | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
complete_words() {
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=()
  "$fn"
  printf '%s|' "${COMPREPLY[@]}"; echo
}
complete_words authgauge --sc
complete_words authgauge -c ''
complete_words authgauge --insecure --no-
"""


def test_bash_completion_script(tmp_path, on_path):
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", BASH_COMPLETE], cwd=tmp_path,
                       env=dict(os.environ, PATH=on_path), capture_output=True, timeout=30)
    assert p.stderr == b""
    assert p.stdout.decode().splitlines() == [
        "--scrape_uri|",
        "|",  # a value is expected: bash falls back to file names
        "--no-help|--no-insecure|--no-use_ratelimit|",
    ]


ZSH_COMPLETE = r"""
source <(authgauge --completion-script-zsh 2>/dev/null)
print -r -- "registered: $_comps[authgauge]"
compadd() { print -r -- "offered: ${@[-1]}" }
_files() { print -r -- "files" }
words=(authgauge --sc); CURRENT=2; $_comps[authgauge]
words=(authgauge --config ''); CURRENT=3; $_comps[authgauge]
"""


def test_zsh_completion_script(tmp_path, on_path):
    p = subprocess.run(["zsh", "-f", "-c", ZSH_COMPLETE], cwd=tmp_path,
                       env=dict(os.environ, PATH=on_path, HOME=str(tmp_path)),
                       capture_output=True, timeout=30)
    assert p.stderr == b""
    out = p.stdout.decode().splitlines()
    assert out[0].startswith("registered: _")
    assert out[1:] == ["offered: --scrape_uri", "files"]


def test_checks_warn_at_start_up(exporter):
    e = exporter(args=["--insecure", "-s", "ftp://host/metrics"])
    assert e.request("/metrics")[0] == 200
    status, _, err = e.stop()
    assert status == 0
    lines = err.splitlines()
    assert lines[:4] == [
        VERSION_LINE,
        'level=warning msg="Invalid scrape uri: unsupported scheme: ftp"',
        'level=warning msg="Use default scrape uri: "',
        'level=warning msg="Insecure mode enabled, this is not recommended for production use."',
    ]
    assert sum("Insecure mode enabled" in line for line in lines) == 1


def test_rate_limit_options_reach_the_limiter(exporter):
    # 1.9 truncates to a bucket of one token, refilled only after an hour.
    e = exporter(args=["--use_ratelimit", "--rate_limit_size=1.9", "--rate_limit_interval=1h"])
    assert e.request("/metrics")[0] == 200
    status, _, body = e.request("/metrics")
    assert (status, body) == (429, b"rate limited")
    assert e.request("/")[0] == 200
