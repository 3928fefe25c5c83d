"""Scraping over the network: TLS, basic authentication and extra response
headers from a web configuration file (`web_config_file`), in the format
that the ecosystem's exporters share. Certificates are made by the openssl
tool in the test; the clients are curl, openssl s_client, Python's ssl module
and Debian's prometheus."""

import base64
import collections
import http.client
import json
import pathlib
import socket
import ssl
import subprocess
import threading
import time
import urllib.request

import pytest

PASSWORD = "s3cret pass:word"
CURL = "/usr/bin/curl"
OPENSSL = "/usr/bin/openssl"
PROMETHEUS = "/usr/bin/prometheus"
SECURITY_HEADERS = {
    "Strict-Transport-Security": "max-age=31536000",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "deny",
    "Content-Security-Policy": "default-src 'self'",
    "X-XSS-Protection": "0",
}


def run(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


def openssl(dir, *args):
    r = run(OPENSSL, *args, cwd=dir)
    assert r.returncode == 0, r.stderr


def new_key_and_csr(dir, name, cn):
    openssl(dir, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={cn}")


def new_ca(dir, name):
    openssl(dir, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-days", "2", "-keyout", f"{name}.key", "-out", f"{name}.crt",
            "-subj", f"/CN={name}")


def sign(dir, name, ca, ext):
    (dir / f"{name}.ext").write_text(ext)
    openssl(dir, "x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.crt")


def new_server_cert(dir, name, cn="localhost"):
    new_key_and_csr(dir, name, cn)
    sign(dir, name, "ca", "subjectAltName=DNS:localhost,IP:127.0.0.1\n")


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A CA and its server certificate; a client CA and its clients (one
    with subject alternative names); another CA and its client; a key that
    matches nothing; a bcrypt hash."""
    d = tmp_path_factory.mktemp("pki")
    new_ca(d, "ca")
    new_server_cert(d, "server")
    for ca in ("clientca", "otherca"):
        new_ca(d, ca)
        client = "client" if ca == "clientca" else "stranger"
        new_key_and_csr(d, client, client)
        sign(d, client, ca, "extendedKeyUsage=clientAuth\n")
    new_key_and_csr(d, "scraper", "scraper")
    sign(d, "scraper", "clientca", "extendedKeyUsage=clientAuth\nsubjectAltName=DNS:scraper."
         "example,email:prom@example.com,IP:10.1.2.3,URI:spiffe://example/prom\n")
    openssl(d, "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-out", "stray.key")
    r = run("htpasswd", "-nbBC", "4", "", PASSWORD)
    assert r.returncode == 0, r.stderr
    (d / "hash").write_text(r.stdout.strip().strip(":"))
    return d


def web_yaml(pki, tls=True, users=None, headers=None, extra_tls=""):
    text = ""
    if tls:
        text += (f"tls_server_config:\n  cert_file: {pki}/server.crt\n"
                 f"  key_file: {pki}/server.key\n" + extra_tls)
    if headers:
        text += "http_server_config:\n  headers:\n"
        text += "".join(f"    {k}: \"{v}\"\n" for k, v in headers.items())
    if users:
        text += "basic_auth_users:\n" + "".join(f"  {u}: {h}\n" for u, h in users.items())
    return text


@pytest.fixture
def web_exporter(exporter, tmp_path):
    """exporter() with a web configuration file holding `web` (YAML text)."""
    def make(web, start=True, **kw):
        path = tmp_path / "web.yml"
        path.write_text(web)
        e = exporter(config=f"web_config_file: {path}\n", start=False, **kw)
        e.web_path = path
        return e.start() if start else e
    return make


def tls_context(pki, cert=None):
    ctx = ssl.create_default_context(cafile=str(pki / "ca.crt"))
    if cert:
        ctx.load_cert_chain(pki / f"{cert}.crt", pki / f"{cert}.key")
    return ctx


def https(e, pki, path, headers=None, cert=None):
    conn = http.client.HTTPSConnection("localhost", e.port, timeout=10,
                                       context=tls_context(pki, cert))
    try:
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def curl(e, pki, path, *args):
    return run(CURL, "-sS", "--max-time", "10", "--cacert", str(pki / "ca.crt"),
               "--resolve", f"localhost:{e.port}:127.0.0.1", *args,
               f"https://localhost:{e.port}{path}")


def s_client(e, pki, *args, request=b""):
    return subprocess.run(
        [OPENSSL, "s_client", "-connect", f"127.0.0.1:{e.port}", "-servername", "localhost",
         "-CAfile", str(pki / "ca.crt"), "-verify_return_error", "-brief", "-ign_eof", *args],
        input=request, capture_output=True, timeout=30)


SCRAPE = b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"


def test_tls_scrape_with_curl_and_s_client(web_exporter, pki):
    e = web_exporter(web_yaml(pki))
    r = curl(e, pki, "/metrics", "-w", "%{http_code} %{ssl_verify_result}")
    assert r.returncode == 0, r.stderr
    assert "\nssh_login_failed 2\n" in r.stdout
    assert r.stdout.endswith("200 0")

    r = s_client(e, pki, request=SCRAPE)
    assert r.returncode == 0, r.stderr
    assert b"Verification: OK" in r.stderr
    assert b"Protocol version: TLSv1.3" in r.stderr
    assert r.stdout.startswith(b"HTTP/1.1 200 OK\r\n")
    assert b"\nssh_active_sessions 3\n" in r.stdout

    status, out, _ = e.stop()
    assert status == 0
    assert out.startswith(f"Listening and serving authgauge on [https://127.0.0.1:{e.port}]\n")


@pytest.mark.parametrize("tls,client,served", [
    ("", ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], None),
    ("", ["-tls1_2"], "TLSv1.2"),
    ("  max_version: TLS12\n", [], "TLSv1.2"),
    ("  min_version: TLS13\n", ["-tls1_2"], None),
    ("  min_version: TLS13\n", [], "TLSv1.3"),
])
def test_protocol_versions(web_exporter, pki, tls, client, served):
    e = web_exporter(web_yaml(pki, extra_tls=tls))
    r = s_client(e, pki, *client, request=SCRAPE)
    if served:
        assert r.returncode == 0, r.stderr
        assert f"Protocol version: {served}".encode() in r.stderr
        assert r.stdout.startswith(b"HTTP/1.1 200 OK\r\n")
    else:
        assert r.returncode != 0
        assert b"HTTP/1.1" not in r.stdout


@pytest.mark.parametrize("auth,cert,ok", [
    ("RequireAndVerifyClientCert", "client", True),
    ("RequireAndVerifyClientCert", None, False),
    ("RequireAndVerifyClientCert", "stranger", False),
    ("", "client", True),  # a client CA alone requires and verifies
    ("", None, False),
    ("VerifyClientCertIfGiven", None, True),
    ("VerifyClientCertIfGiven", "stranger", False),
])
def test_client_certificates(web_exporter, pki, auth, cert, ok):
    extra = f"  client_ca_file: {pki}/clientca.crt\n"
    if auth:
        extra += f"  client_auth_type: {auth}\n"
    e = web_exporter(web_yaml(pki, extra_tls=extra))
    args = ["--cert", str(pki / f"{cert}.crt"), "--key", str(pki / f"{cert}.key")] if cert else []
    r = curl(e, pki, "/metrics", *args)
    if ok:
        assert r.returncode == 0, r.stderr
        assert "ssh_login_success 1" in r.stdout
    else:
        assert r.returncode != 0
        assert "ssh_login" not in r.stdout


@pytest.mark.parametrize("auth,cert,ok", [
    ("RequireAndVerifyClientCert", "client", True),
    ("RequireAndVerifyClientCert", None, False),
    ("RequireAndVerifyClientCert", "stranger", False),
    ("VerifyClientCertIfGiven", None, True),
    ("VerifyClientCertIfGiven", "client", True),
    ("VerifyClientCertIfGiven", "stranger", False),
])
def test_client_certificates_against_the_system_trust_store(web_exporter, pki, auth, cert, ok):
    """Without a client CA of its own, a verifying mode trusts the system's
    store: SSL_CERT_FILE stands in for it with the client CA."""
    e = web_exporter(web_yaml(pki, extra_tls=f"  client_auth_type: {auth}\n"),
                     env={"SSL_CERT_FILE": str(pki / "clientca.crt")})
    args = ["--cert", str(pki / f"{cert}.crt"), "--key", str(pki / f"{cert}.key")] if cert else []
    r = curl(e, pki, "/metrics", *args)
    if ok:
        assert r.returncode == 0, r.stderr
        assert "ssh_login_success 1" in r.stdout
    else:
        assert r.returncode != 0
        assert "ssh_login" not in r.stdout


@pytest.mark.parametrize("auth,sans,cert,ok", [
    ("RequireAndVerifyClientCert", ["other.example", "scraper.example"], "scraper", True),
    ("RequireAndVerifyClientCert", ["10.1.2.3"], "scraper", True),
    ("RequireAndVerifyClientCert", ["prom@example.com"], "scraper", True),
    ("RequireAndVerifyClientCert", ["spiffe://example/prom"], "scraper", True),
    ("RequireAndVerifyClientCert", ["other.example"], "scraper", False),
    ("RequireAndVerifyClientCert", ["client"], "client", False),  # no SAN: the CN does not count
    ("RequireAndVerifyClientCert", ["scraper.example"], None, False),
    ("RequireAnyClientCert", ["scraper.example"], "scraper", True),
    ("RequireAnyClientCert", ["other.example"], "scraper", False),
])
def test_client_allowed_sans(web_exporter, pki, auth, sans, cert, ok):
    extra = (f"  client_ca_file: {pki}/clientca.crt\n  client_auth_type: {auth}\n"
             "  client_allowed_sans:\n" + "".join(f"    - \"{s}\"\n" for s in sans))
    e = web_exporter(web_yaml(pki, extra_tls=extra))
    args = ["--cert", str(pki / f"{cert}.crt"), "--key", str(pki / f"{cert}.key")] if cert else []
    r = curl(e, pki, "/metrics", *args)
    if ok:
        assert r.returncode == 0, r.stderr
        assert "ssh_login_success 1" in r.stdout
    else:
        assert r.returncode != 0
        assert "ssh_login" not in r.stdout


def indented(text):
    return "".join(f"    {line}\n" for line in text.splitlines())


@pytest.mark.parametrize("inline", [("cert", "key", "client_ca"), ("key",)],
                         ids=["all-inline", "key-inline"])
def test_inline_pem(web_exporter, pki, inline):
    tls = "tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n"
    for key, file in [("cert", "server.crt"), ("key", "server.key"), ("client_ca", "clientca.crt")]:
        if key in inline:
            tls += f"  {key}: |\n" + indented((pki / file).read_text())
        else:
            tls += f"  {key}_file: {pki}/{file}\n"
    e = web_exporter(tls)
    r = curl(e, pki, "/metrics", "--cert", str(pki / "client.crt"), "--key",
             str(pki / "client.key"))
    assert r.returncode == 0, r.stderr
    assert "ssh_login_success 1" in r.stdout
    r = curl(e, pki, "/metrics", "--cert", str(pki / "stranger.crt"), "--key",
             str(pki / "stranger.key"))
    assert r.returncode != 0


def test_deprecated_versions_are_taken_with_a_warning(web_exporter, pki):
    e = web_exporter(web_yaml(pki, extra_tls="  min_version: TLS10\n  max_version: TLS12\n"))
    # Whether TLS 1.0 handshakes go through is the system OpenSSL policy's
    # call; TLS 1.2 is served.
    r = s_client(e, pki, "-tls1_2", request=SCRAPE)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith(b"HTTP/1.1 200 OK\r\n")
    assert logged(e, "WARNING", f"web configuration file {e.web_path}: tls_server_config: "
                  "min_version TLS10 is deprecated: TLS 1.0 and 1.1 are broken, and the system's "
                  "OpenSSL policy may refuse their handshakes anyway")


def test_rate_limit_for_the_whole_server(web_exporter, pki):
    """Three requests, then 429 on every path, before authentication; an
    hour's interval keeps the test's time out of it."""
    hash = (pki / "hash").read_text()
    e = web_exporter(web_yaml(pki, users={"prometheus": hash})
                     + "rate_limit:\n  interval: 1h\n  burst: 3\n")
    good = {"Authorization": basic("prometheus", PASSWORD)}
    assert https(e, pki, "/metrics", good)[0] == 200
    assert https(e, pki, "/", good)[0] == 200
    assert https(e, pki, "/metrics")[0] == 401  # counted too
    for path, headers in [("/metrics", good), ("/", good), ("/nope", {})]:
        status, _, body = https(e, pki, path, headers)
        assert (status, body) == (429, b"Too Many Requests\n"), path


def test_rate_limit_burst_zero_refuses_everything_with_a_warning(web_exporter, pki):
    e = web_exporter(web_yaml(pki, tls=False) + "rate_limit:\n  interval: 1s\n")
    assert e.request("/metrics")[0] == 429
    assert logged(e, "WARNING", f"web configuration file {e.web_path}: rate_limit: burst 0 "
                  "admits no request: every request is answered 429")


@pytest.mark.parametrize("http2", ["true", "false"])
def test_http2_is_taken_and_a_client_offering_h2_gets_http11(web_exporter, pki, http2):
    e = web_exporter(web_yaml(pki) + f"http_server_config:\n  http2: {http2}\n")
    r = s_client(e, pki, "-alpn", "h2,http/1.1", request=SCRAPE)
    assert r.returncode == 0, r.stderr
    assert b"ALPN protocol: h2" not in r.stderr
    assert r.stdout.startswith(b"HTTP/1.1 200 OK\r\n")
    r = curl(e, pki, "/metrics", "--http2", "-o", "/dev/null", "-w", "%{http_version}")
    assert (r.returncode, r.stdout) == (0, "1.1"), r.stderr


def test_plain_http_to_the_tls_port(web_exporter, pki):
    e = web_exporter(web_yaml(pki))
    with socket.create_connection(("127.0.0.1", e.port), timeout=10) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 400 Bad Request\r\n")
    assert b"\r\nConnection: close" in head
    assert body == b"Client sent an HTTP request to an HTTPS server.\n"
    # The port still serves TLS afterwards.
    assert https(e, pki, "/")[0] == 200


@pytest.mark.parametrize("tls", [True, False], ids=["tls", "plain"])
def test_basic_auth_on_every_route(web_exporter, pki, tls):
    hash = (pki / "hash").read_text()
    e = web_exporter(web_yaml(pki, tls=tls, users={"prometheus": hash, "alice": hash}))

    def get(path, headers):
        return https(e, pki, path, headers) if tls else e.request(path, headers=headers)

    refused = {
        "wrong password": {"Authorization": basic("prometheus", "wrong")},
        "unknown user": {"Authorization": basic("mallory", PASSWORD)},
        "no header": {},
        "not base64": {"Authorization": "Basic !!!"},
        "no colon": {"Authorization": "Basic " + base64.b64encode(b"prometheus").decode()},
        "other scheme": {"Authorization": "Bearer " + PASSWORD},
    }
    for path, status in [("/metrics", 200), ("/", 200), ("/favicon.ico", 200), ("/nope", 404)]:
        for user in ("prometheus", "alice"):
            got = get(path, {"Authorization": basic(user, PASSWORD)})
            assert got[0] == status, (path, user)
        answers = set()
        for why, headers in refused.items():
            s, h, body = get(path, headers)
            assert (s, h.get("www-authenticate")) == (401, 'Basic'), (path, why)
            answers.add(body)
        # The same answer whatever was wrong.
        assert len(answers) == 1


def test_headers_on_every_answer(web_exporter, pki):
    hash = (pki / "hash").read_text()
    e = web_exporter(web_yaml(pki, users={"prometheus": hash}, headers=SECURITY_HEADERS))
    good = {"Authorization": basic("prometheus", PASSWORD)}
    for path, headers, status in [("/metrics", good, 200), ("/", good, 200),
                                  ("/favicon.ico", good, 200), ("/nope", good, 404),
                                  ("//metrics", good, 301), ("/metrics", {}, 401)]:
        s, h, _ = https(e, pki, path, headers)
        assert s == status, path
        for name, value in SECURITY_HEADERS.items():
            assert h.get(name.lower()) == value, (path, name)


@pytest.mark.parametrize("web,problem", [
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/server.key\n"
     "  keyfile: x\n",
     "yaml: unmarshal errors:\n  line 4: field keyfile not found in type web.TLSServerConfig"),
    ("tls_server_config:\n  cert_file: {pki}/missing.crt\n  key_file: {pki}/server.key\n",
     "tls_server_config: cert_file {pki}/missing.crt: no such file or directory"),
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/stray.key\n",
     "tls_server_config: key_file {pki}/stray.key: does not match the certificate of "
     "{pki}/server.crt (key values mismatch)"),
    ("basic_auth_users:\n  alice: secret\n",
     "basic_auth_users: the hash of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"),
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/server.key\n"
     "  key: |\n    -----BEGIN PRIVATE KEY-----\n",
     "tls_server_config: key_file \"{pki}/server.key\" and inline key are both set; give one of "
     "them"),
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key: \"\"\n",
     "tls_server_config: cert_file is set but key_file (or key) is missing"),
    ("tls_server_config:\n  cert: \"-----BEGIN CERTIFICATE-----\\nAAAA\\n\"\n"
     "  key_file: {pki}/server.key\n",
     "tls_server_config: cert (inline): bad end line"),
    ("rate_limit:\n  interval: 1s\n  burst: -5\n", "rate_limit: burst -5 must not be negative"),
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/server.key\n"
     "  client_auth_type: RequestClientCert\n  client_allowed_sans: [scraper.example]\n",
     "tls_server_config: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert or "
     "RequireAnyClientCert, not RequestClientCert, which lets a client in without a certificate"),
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/server.key\n"
     "  min_version: TLS1.1\n",
     "tls_server_config: min_version \"TLS1.1\" is not one of TLS10, TLS11, TLS12 or TLS13"),
])
def test_broken_web_config_ends_the_set_up(web_exporter, pki, web, problem):
    e = web_exporter(web.format(pki=pki), start=False).start(wait=False)
    status, out, err = e.wait()
    assert status == 1
    text = f"web configuration file {e.web_path}: {problem.format(pki=pki)}"
    assert err.endswith(text + "\n")
    assert f"SetUp error: {text}\n" in e.log_text()


def test_missing_web_config_ends_the_set_up(exporter, tmp_path):
    e = exporter(config=f"web_config_file: {tmp_path}/none.yml\n", start=False).start(wait=False)
    status, _, err = e.wait()
    assert status == 1
    assert err.endswith(f"web configuration file {tmp_path}/none.yml: no such file or directory\n")


def served_cert(e):
    return ssl.get_server_certificate(("127.0.0.1", e.port))


def until(predicate, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def test_certificate_rotation(web_exporter, pki, tmp_path):
    # The exporter's own copies, rewritten in place while it runs.
    live = tmp_path / "live"
    live.mkdir()
    for f in ("ca.crt", "ca.key", "server.crt", "server.key"):
        (live / f).write_bytes((pki / f).read_bytes())
    e = web_exporter(f"tls_server_config:\n  cert_file: {live}/server.crt\n"
                     f"  key_file: {live}/server.key\n")
    first = served_cert(e)
    assert first.strip() == (live / "server.crt").read_text().strip()

    new_server_cert(live, "next")
    (live / "server.key").write_bytes((live / "next.key").read_bytes())
    (live / "server.crt").write_bytes((live / "next.crt").read_bytes())
    assert until(lambda: served_cert(e).strip() == (live / "next.crt").read_text().strip())
    assert https(e, live, "/")[0] == 200
    # The operator sees that the rotation took effect.
    assert until(lambda: f"web configuration file {e.web_path} reloaded: TLS on, no users"
                 in e.log_messages())

    # A key that does not parse: logged, and the certificate in force stays.
    seen = len(e.log_messages())
    (live / "server.key").write_text("not a key\n")
    assert until(lambda: any("server.key: no usable PEM private key" in m
                             for m in e.log_messages()[seen:]))
    assert served_cert(e).strip() == (live / "next.crt").read_text().strip()

    # A web configuration file that does not parse: the same.
    e.web_path.write_text("tls_server_config: [\n")
    assert until(lambda: any(str(e.web_path) in m and "yaml:" in m for m in e.log_messages()))
    assert https(e, live, "/")[0] == 200


def test_prometheus_scrapes_over_tls_with_basic_auth(web_exporter, pki, tmp_path, held_port):
    hash = (pki / "hash").read_text()
    e = web_exporter(web_yaml(pki, users={"prometheus": hash}))
    (tmp_path / "password").write_text(PASSWORD)
    port = held_port().port
    (tmp_path / "prometheus.yml").write_text(f"""
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: authgauge
    scheme: https
    tls_config:
      ca_file: {pki}/ca.crt
      server_name: localhost
    basic_auth:
      username: prometheus
      password_file: {tmp_path}/password
    static_configs:
      - targets: ["127.0.0.1:{e.port}"]
""")
    prom = subprocess.Popen(
        [PROMETHEUS, f"--config.file={tmp_path}/prometheus.yml",
         f"--storage.tsdb.path={tmp_path}/data", f"--web.listen-address=127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        def series():
            q = urllib.request.quote('{__name__=~"ssh_.*|up"}')
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/query?query={q}",
                                            timeout=5) as r:
                    result = json.load(r)["data"]["result"]
            except OSError:
                return {}
            return {s["metric"]["__name__"]: s["value"][1] for s in result}
        assert until(lambda: len(series()) == 4, timeout=60), series()
        assert series() == {"up": "1", "ssh_active_sessions": "3", "ssh_login_success": "1",
                            "ssh_login_failed": "2"}
    finally:
        prom.terminate()
        prom.wait(timeout=30)


def logged(e, level, message):
    """Whether the log file has an entry of `level` ("ERROR"...) with `message`."""
    return any(line.startswith(f"[{level}] ") and line.endswith("]:  " + message)
               for line in e.log_text().splitlines())


def protected(e, pki, password):
    """TLS with the users in force: plain HTTP refused, no credentials 401,
    the right ones 200."""
    with socket.create_connection(("127.0.0.1", e.port), timeout=10) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")
        plain = s.recv(4096)
    return (plain.startswith(b"HTTP/1.1 400 ")
            and https(e, pki, "/metrics")[0] == 401
            and https(e, pki, "/metrics", {"Authorization": basic("prometheus", password)})[0]
            == 200)


SETTLE = "5s"
HALF = "this version switches off basic authentication, which takes effect only once the " \
       f"file stays unchanged for {SETTLE}"


@pytest.mark.parametrize("rewrite,problem", [
    ("", "the file is empty (no setting in it), and an empty file never switches off TLS and "
         "basic authentication"),
    # A rewrite in place caught after its first block.
    ("tls_server_config:\n  cert_file: {pki}/server.crt\n  key_file: {pki}/server.key\n", HALF),
], ids=["truncated", "half-written"])
def test_truncated_or_half_written_file_keeps_tls_and_users(web_exporter, pki, rewrite, problem):
    hash = (pki / "hash").read_text()
    full = web_yaml(pki, users={"prometheus": hash})
    e = web_exporter(full)
    assert protected(e, pki, PASSWORD)
    with open(e.web_path, "w") as f:  # in place, as `: > web.yml` does
        f.write(rewrite.format(pki=pki))
    message = f"web configuration file {e.web_path}: {problem} (the settings in force stay)"
    assert until(lambda: logged(e, "ERROR", message), timeout=5), e.log_messages()
    assert protected(e, pki, PASSWORD)
    # The rewrite ends: the whole file applies, and nothing was switched off.
    e.web_path.write_text(full)
    assert protected(e, pki, PASSWORD)
    assert not any("switched off" in m for m in e.log_messages())


def test_switching_users_off_takes_effect_once_the_file_stays(web_exporter, pki):
    hash = (pki / "hash").read_text()
    e = web_exporter(web_yaml(pki, users={"prometheus": hash}))
    assert protected(e, pki, PASSWORD)
    start = time.monotonic()
    e.web_path.write_text(web_yaml(pki, users=None))
    assert until(lambda: logged(e, "ERROR", f"web configuration file {e.web_path}: {HALF} "
                                            "(the settings in force stay)"), timeout=5)
    assert https(e, pki, "/metrics")[0] == 401
    warning = f"web configuration file {e.web_path}: switched off basic authentication: the " \
              f"file has stayed unchanged for {SETTLE}"
    assert until(lambda: logged(e, "WARNING", warning), timeout=10), e.log_messages()
    # Looked at once a second: in force 5 to 7 seconds after the change.
    assert 5 <= time.monotonic() - start < 9
    assert https(e, pki, "/metrics")[0] == 200


def test_wrong_password_flood_does_not_lock_out_the_right_password(web_exporter, tmp_path):
    """70 threads on 127.0.0.2 keep more wrong passwords waiting than the
    checker's whole queue holds (64: a right password would get 503, or wait
    for 64 checks, 2 s); the right passwords of three users, rotated and not
    yet cached, come from 127.0.0.1 and wait for about two checks."""
    def hash_of(password, cost):
        r = run("htpasswd", "-nbBC", str(cost), "", password)
        assert r.returncode == 0, r.stderr
        return r.stdout.strip().strip(":")

    users = ("prometheus", "alice", "bob")
    e = web_exporter("basic_auth_users:\n  prometheus: " + hash_of("old", 4) + "\n")
    assert e.request("/metrics", headers={"Authorization": basic("prometheus", "old")})[0] == 200
    # Rotated: cost 9 takes about 30 ms a check, so that the flood keeps the
    # checker busy.
    e.web_path.write_text("basic_auth_users:\n" +
                          "".join(f"  {u}: {hash_of('new-' + u, 9)}\n" for u in users))
    assert until(lambda: e.request(
        "/metrics", headers={"Authorization": basic("prometheus", "old")})[0] == 401)

    stop = threading.Event()
    answers = collections.Counter()
    lock = threading.Lock()

    def flood():
        conn = http.client.HTTPConnection("127.0.0.1", e.port, timeout=10,
                                          source_address=("127.0.0.2", 0))
        for _ in range(300):  # bounded in count as well as in time
            if stop.is_set():
                break
            try:
                conn.request("GET", "/metrics", headers={"Authorization": basic("mallory", "x")})
                r = conn.getresponse()
                r.read()
                with lock:
                    answers[r.status] += 1
                if r.status == 503:
                    # A client's pause before it tries again; without it the
                    # test would measure two shared cores drowning in 503s.
                    time.sleep(0.02)
            except OSError:
                conn.close()
        conn.close()

    threads = [threading.Thread(target=flood) for _ in range(70)]
    for t in threads:
        t.start()
    waits = []
    try:
        assert until(lambda: sum(answers.values()) >= 200, timeout=10)
        for u in users:
            start = time.monotonic()
            status = e.request("/metrics", headers={"Authorization": basic(u, "new-" + u)},
                               timeout=10)[0]
            waits.append(round(time.monotonic() - start, 3))
            assert status == 200, (u, waits)
        flooding = not stop.is_set() and any(t.is_alive() for t in threads)
    finally:
        stop.set()
        for t in threads:
            t.join(timeout=20)
    print(f"right password answered in {waits} s; flood answers {dict(answers)}")
    assert flooding
    assert max(waits) < 1.0, waits
    assert answers[401] > 0 and answers[503] > 0
