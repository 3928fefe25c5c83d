"""The HTTP front as users meet it: the rate limiter in front of the metrics
path, the landing page and the icon, and the page in a real headless browser."""

import os
import pathlib
import shutil
import struct
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "browser"))
import cdp  # noqa: E402

INIT = "ratelimit middleware init"
NOT_FOUND = b"404 page not found\n"


def scrape_until_refused(e, limit=50):
    """Scrapes the metrics path until one is refused; the statuses seen."""
    seen = []
    for _ in range(limit):
        status, headers, body = e.request("/metrics")
        seen.append(status)
        if status == 429:
            return seen, headers, body
    raise AssertionError(f"never refused: {seen}")


def test_burst_then_refusal_and_other_paths_never_charged(exporter):
    # An hour between refills: nothing comes back while the test runs.
    e = exporter(args=["--use_ratelimit", "--rate_limit_size=3", "--rate_limit_interval=1h"])
    for _ in range(5):
        assert e.request("/")[0] == 200
        assert e.request("/favicon.ico")[0] == 200
        assert e.request("/nothing-here")[0] == 404
    statuses = [e.request("/metrics")[0] for _ in range(3)]
    assert statuses == [200, 200, 200]
    status, headers, body = e.request("/metrics")
    assert (status, body) == (429, b"rate limited")
    assert headers["content-type"] == "text/html"
    assert e.request("/metrics", method="POST")[0] == 429
    # Refused requests used no token and the bucket stays empty; the page
    # and the icon still answer.
    assert e.request("/")[0] == 200
    status, headers, body = e.request("/favicon.ico")
    assert (status, headers["content-type"], len(body)) == (200, "image/x-icon", 4286)


def test_a_token_comes_back_after_the_interval(exporter):
    e = exporter(args=["--use_ratelimit", "--rate_limit_size=1", "--rate_limit_interval=300ms"])
    scrape_until_refused(e)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if e.request("/metrics")[0] == 200:
            return
        time.sleep(0.05)
    raise AssertionError("no scrape was let through again")


def test_no_limiter_when_the_option_is_off(exporter):
    # Settings alone switch nothing on: a bucket of one would refuse the second scrape.
    e = exporter(args=["--rate_limit_size=1", "--rate_limit_interval=1h"])
    assert [e.request("/metrics")[0] for _ in range(10)] == [200] * 10
    e.stop()
    assert not any(INIT in m for m in e.log_messages())


@pytest.mark.parametrize("level,debug", [("debug", True), ("info", False)])
def test_init_lines_by_level(exporter, level, debug):
    e = exporter(config=f"  level: {level}\n",
                 args=["--use_ratelimit", "--rate_limit_size=7", "--rate_limit_interval=90s"])
    e.stop()
    msgs = e.log_messages()
    assert INIT in msgs
    line = "ratelimit middleware init rateLimitInterval: 1m30s, rateLimitSize: 7"
    detail = [m for m in msgs if m.startswith(line)]
    if debug:
        assert len(detail) == 1
        assert msgs.index(INIT) < msgs.index(detail[0])
    else:
        assert detail == []


@pytest.mark.parametrize("args,text", [
    (["--rate_limit_size=0", "--rate_limit_interval=1s"], "limit must be greater than zero"),
    (["--rate_limit_size=0", "--rate_limit_interval=0s"], "limit must be greater than zero"),
    (["--rate_limit_size=5", "--rate_limit_interval=0s"], "invalid limit"),
])
def test_a_limiter_that_cannot_be_made_lets_scrapes_through(exporter, args, text):
    e = exporter(args=["--use_ratelimit", *args])
    assert [e.request("/metrics")[0] for _ in range(8)] == [200] * 8
    e.stop()
    msgs = e.log_messages()
    assert f"ratelimit middleware init error: {text}" in msgs
    assert INIT in msgs


def test_paths_next_to_the_routes_are_not_found(exporter):
    e = exporter()
    for path in ["/x", "/metrics/", "/metrics/x", "/favicon.ico/", "/index.html"]:
        status, headers, body = e.request(path)
        assert (status, body) == (404, NOT_FOUND), path
        assert headers["content-type"] == "text/plain; charset=utf-8"
        assert headers["x-content-type-options"] == "nosniff"
    for path in ["/", "/?refresh=1&x=2"]:
        status, headers, body = e.request(path)
        assert status == 200, path
        assert headers["content-type"] == "text/html; charset=UTF-8"
        assert body.startswith(b"\n<!DOCTYPE html>")
        assert b'<li><a href="/metrics">Metrics</a></li>' in body
        assert b'<p class="version">Version: 1.0.0</p>' in body


def test_configured_metrics_path_is_linked_as_written(exporter):
    e = exporter(config='metricsPath: "/scrape&x=1"\n')
    status, _, body = e.request("/")
    assert status == 200
    assert b'<a href="/scrape&x=1">Metrics</a>' in body
    assert e.request("/scrape&x=1")[0] == 200
    assert e.request("/metrics")[0] == 404


@pytest.mark.parametrize("path", ["/", "/favicon.ico"])
def test_metrics_path_on_a_page_route_fails_set_up(exporter, path):
    e = exporter(config=f'metricsPath: "{path}"\n', start=False).start(wait=False)
    status, out, err = e.wait()
    assert status == 1
    assert err.endswith(f"http: multiple registrations for {path}\n")


def icon_header(body):
    """The ICO header, directory entry and bitmap header fields."""
    return (struct.unpack_from("<HHH", body, 0), struct.unpack_from("<BBBBHHII", body, 6),
            struct.unpack_from("<IiiHHIIiiII", body, 22))


def test_icon_bytes(exporter):
    e = exporter()
    for method in ["GET", "POST"]:
        status, headers, body = e.request("/favicon.ico", method=method)
        assert (status, headers["content-type"], len(body)) == (200, "image/x-icon", 4286)
        assert icon_header(body) == ((0, 1, 1), (32, 32, 0, 0, 1, 32, 4264, 22),
                                     (40, 32, 64, 1, 32, 0, 4096, 8504, 8504, 0, 0))


ICON_CHECK = """(async () => {
  const link = document.querySelector('link[rel~="icon"]');
  const img = new Image();
  img.src = link.href;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = c.height = 32;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  return {href: link.getAttribute('href'), type: link.type, w: img.naturalWidth,
          h: img.naturalHeight, corner: g.getImageData(0, 0, 1, 1).data[3],
          middle: g.getImageData(16, 16, 1, 1).data[3]};
})()"""


def test_landing_page_in_a_browser(exporter, tmp_path):
    if not os.access(cdp.CHROMIUM, os.X_OK):
        pytest.fail(f"{cdp.CHROMIUM} is missing: run scripts/setup.sh")
    e = exporter()
    base = f"http://127.0.0.1:{e.port}"
    shots = {"desktop": (1280, 800, 1, False), "phone": (390, 844, 2, True)}
    with cdp.Browser() as browser:
        page = browser.new_page(*shots["desktop"])
        page.goto(base + "/")
        assert page.eval("document.title") == "authgauge"
        assert page.eval("document.querySelector('h1').textContent") == "authgauge"
        links = page.eval("[...document.querySelectorAll('ul > li > a')]"
                          ".map(a => [a.textContent, a.href])")
        assert links == [["Metrics", base + "/metrics"]]
        assert page.eval("document.querySelector('p.version').textContent") == "Version: 1.0.0"
        # The style sheet applied: a flex column centred on a gradient.
        style = page.eval("(() => { const s = getComputedStyle(document.body);"
                          " return [s.display, s.flexDirection, s.backgroundImage]; })()")
        assert style[:2] == ["flex", "column"] and "linear-gradient" in style[2]

        icon = page.eval(ICON_CHECK)
        assert icon == {"href": "/favicon.ico", "type": "image/x-icon", "w": 32, "h": 32,
                        "corner": 0, "middle": 255}
        assert (base + "/favicon.ico", 200, "image/x-icon") in page.responses()

        page.eval("document.fonts.ready.then(() => true)")
        for name, size in shots.items():
            page.resize(*size)
            time.sleep(0.3)
            page.screenshot(tmp_path / f"landing-{name}.png")
            assert (tmp_path / f"landing-{name}.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        if os.environ.get("AUTHGAUGE_SCREENSHOTS"):
            for name in shots:
                shutil.copy(tmp_path / f"landing-{name}.png",
                            pathlib.Path(os.environ["AUTHGAUGE_SCREENSHOTS"]) / f"landing-{name}.png")

        page.click_and_wait("ul a")
        assert page.eval("location.pathname") == "/metrics"
        text = page.eval("document.body.innerText")
        assert "# TYPE ssh_active_sessions gauge" in text
        assert (base + "/metrics", 200, "text/plain") in page.responses()
