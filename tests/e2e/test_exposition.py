"""The metrics endpoint in every format and content coding, decoded the way a
Prometheus client would, from the real binary."""

import gzip
import importlib
import socket
import subprocess
import sys

import pytest
import zstandard
from google.protobuf import text_format
from google.protobuf.internal.decoder import _DecodeVarint32
from prometheus_client.parser import text_string_to_metric_families

PROTO_DIR = "/usr/share/gocode/src/github.com/prometheus/client_model/io/prometheus/client"
EXPECTED = {"ssh_active_sessions": 3, "ssh_login_failed": 2, "ssh_login_success": 1}
PROTO = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding="
TEXT = "text/plain; version=0.0.4; charset=utf-8"


@pytest.fixture(scope="module")
def pb(tmp_path_factory):
    out = tmp_path_factory.mktemp("proto")
    subprocess.run(["protoc", f"--python_out={out}", "-I", PROTO_DIR,
                    f"{PROTO_DIR}/metrics.proto"], check=True)
    sys.path.insert(0, str(out))
    try:
        return importlib.import_module("metrics_pb2")
    finally:
        sys.path.remove(str(out))


def decode_body(body, coding):
    if coding == "gzip":
        return gzip.decompress(body)
    if coding == "zstd":
        return zstandard.ZstdDecompressor().decompressobj().decompress(body)
    return body


def values_from_text(text):
    return {f.name: s.value for f in text_string_to_metric_families(text) for s in f.samples}


def values_from_families(families, pb):
    for f in families:
        assert f.type == pb.GAUGE and f.help
    return {f.name: f.metric[0].gauge.value for f in families}


def delimited(body, pb):
    pos, out = 0, []
    while pos < len(body):
        size, pos = _DecodeVarint32(body, pos)
        family = pb.MetricFamily()
        family.ParseFromString(body[pos:pos + size])
        out.append(family)
        pos += size
    return out


def text_pieces(text, sep, pb):
    assert text.endswith(sep)
    return [text_format.Parse(p, pb.MetricFamily()) for p in text[:-len(sep)].split(sep)]


FORMATS = {
    "text": (None, TEXT),
    "delimited": (PROTO + "delimited", PROTO + "delimited"),
    "proto-text": (PROTO + "text", PROTO + "text"),
    "compact-text": (PROTO + "compact-text", PROTO + "compact-text"),
}


@pytest.mark.parametrize("coding", ["identity", "gzip", "zstd"])
@pytest.mark.parametrize("fmt", list(FORMATS))
def test_every_format_and_coding(exporter, pb, fmt, coding):
    e = exporter()
    accept, content_type = FORMATS[fmt]
    headers = {"Accept-Encoding": coding}
    if accept:
        headers["Accept"] = accept.replace("; ", ";")
    status, hdrs, body = e.request("/metrics", headers=headers)
    assert status == 200
    assert hdrs["content-type"] == content_type + "; escaping=underscores"
    assert hdrs.get("content-encoding") == (None if coding == "identity" else coding)
    raw = decode_body(body, coding)
    if fmt == "text":
        values = values_from_text(raw.decode())
        assert list(values) == sorted(values)
    elif fmt == "delimited":
        values = values_from_families(delimited(raw, pb), pb)
    elif fmt == "proto-text":
        values = values_from_families(text_pieces(raw.decode(), "\n\n", pb), pb)
    else:
        values = values_from_families(text_pieces(raw.decode(), "\n", pb), pb)
    assert values == EXPECTED
    assert list(values) == sorted(values)


def test_no_headers_gives_plain_text_without_coding(exporter):
    e = exporter()
    # http.client always sends an Accept-Encoding; a bare request sends neither header.
    with socket.create_connection(("127.0.0.1", e.port), timeout=10) as s:
        s.sendall(b"GET /metrics HTTP/1.0\r\n\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    hdrs = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in lines[1:])}
    assert lines[0].split()[1] == "200"
    assert hdrs["content-type"] == TEXT + "; escaping=underscores"
    assert "content-encoding" not in hdrs
    assert values_from_text(body.decode()) == EXPECTED


@pytest.mark.parametrize("accept_encoding,coding", [
    ("gzip, zstd", "gzip"), ("gzip;q=0.5, zstd", "zstd"), ("*", None), ("identity;q=0", None),
])
def test_coding_choice(exporter, accept_encoding, coding):
    e = exporter()
    status, hdrs, body = e.request("/metrics", headers={"Accept-Encoding": accept_encoding})
    assert status == 200
    assert hdrs.get("content-encoding") == coding
    assert values_from_text(decode_body(body, coding).decode()) == EXPECTED


def test_openmetrics_is_passed_over_and_its_escaping_kept(exporter):
    e = exporter()
    accept = "application/openmetrics-text;version=1.0.0;escaping=allow-utf-8"
    status, hdrs, body = e.request("/metrics", headers={"Accept": accept})
    assert status == 200
    assert hdrs["content-type"] == TEXT + "; escaping=allow-utf-8"
    assert values_from_text(body.decode()) == EXPECTED
