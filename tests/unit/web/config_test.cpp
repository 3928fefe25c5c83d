/*
 * Feeds YAML texts to ParseConfig and compares the resulting Settings, or the error message, with
 * exact expectations. Accepted texts show how keys are translated into OpenSSL names and enum
 * values, how file names are resolved against a folder, and which defaults fill the gaps. Refused
 * texts fix the wording of decoding errors and of the checks on combinations of keys. The last
 * test goes through ReadConfig on real files, where the folder comes from the path of the
 * configuration file.
 */
#include "lib/web/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace web {
namespace {

// Hashes only have to look like bcrypt here; their checks are in users_test.cpp.
const std::string kHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

TEST(WebConfig, FullFileResolves) {
  const std::string text = R"(
tls_server_config:
  cert_file: server.crt
  key_file: /etc/keys/server.key
  client_ca_file: ca/clients.pem
  min_version: TLS12
  max_version: TLS13
  cipher_suites:
    - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256
    - TLS_AES_128_GCM_SHA256
    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305
  curve_preferences: [X25519, CurveP256, CurveP384, CurveP521]
  prefer_server_cipher_suites: false
http_server_config:
  headers:
    x-frame-options: SAMEORIGIN
    Strict-Transport-Security: max-age=31536000
    X-Content-Type-Options: nosniff
basic_auth_users:
  prometheus: )" + kHash + "\n";
  // The second argument is the folder for relative file names: server.crt ends up below /etc/web,
  // while the absolute path of the key stays as it is.
  base::Result<Settings> got = ParseConfig(text, "/etc/web");
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_TRUE(got.value.tls);
  // The versions are not set on this object although the file names them, so min_version TLS12 and
  // max_version TLS13 have to match what a new TlsSettings holds.
  TlsSettings want;
  want.certFile = "/etc/web/server.crt";
  want.keyFile = "/etc/keys/server.key";
  want.clientCaFile = "/etc/web/ca/clients.pem";
  // A client CA without client_auth_type asks for verified certificates.
  want.clientAuth = ClientAuth::RequireAndVerify;
  // Three suites are listed but two appear: TLS_AES_128_GCM_SHA256 belongs to TLS 1.3, and
  // OpenSSL's cipher list string covers TLS 1.2 and below. The other two take their OpenSSL names
  // and keep the order of the file.
  want.cipherList = "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305";
  // The file's CurveP256 style of name becomes OpenSSL's P-256, joined by colons in order of
  // preference.
  want.groupList = "X25519:P-256:P-384:P-521";
  want.preferServerCiphers = false;
  EXPECT_EQ(*got.value.tls, want);
  // In the map's order, names in their usual spelling.
  std::vector<std::pair<std::string, std::string>> headers{
      {"Strict-Transport-Security", "max-age=31536000"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "SAMEORIGIN"}};
  EXPECT_EQ(got.value.headers, headers);
  EXPECT_EQ(got.value.users, (std::map<std::string, std::string>{{"prometheus", kHash}}));
}

// Each expected value starts from a default object or from a copy of plainTls and changes just the
// fields that its text gives. As whole Settings are compared, a field that the parser changed
// without being told to would show up as a difference.
TEST(WebConfig, WhatIsLeftOutKeepsItsDefault) {
  struct Case {
    std::string name;
    std::string text;
    Settings want;
  };
  TlsSettings plainTls;
  plainTls.certFile = "c.pem";  // no folder: relative to the working directory
  plainTls.keyFile = "k.pem";
  TlsSettings tls13 = plainTls;
  tls13.minVersion = TlsVersion::Tls13;
  TlsSettings requested = plainTls;
  requested.clientAuth = ClientAuth::Request;
  TlsSettings anyCert = plainTls;
  // An explicit client_auth_type wins over the one that a client CA implies: with ca.pem alone
  // this would be RequireAndVerify.
  anyCert.clientAuth = ClientAuth::RequireAny;
  anyCert.clientCaFile = "ca.pem";
  TlsSettings systemTrust = plainTls;
  systemTrust.clientAuth = ClientAuth::RequireAndVerify;
  TlsSettings systemTrustIfGiven = plainTls;
  systemTrustIfGiven.clientAuth = ClientAuth::VerifyIfGiven;
  TlsSettings inlined;
  // The block scalar in the YAML text loses its indentation but keeps its line breaks, including
  // the last one, so the PEM arrives with its lines intact.
  inlined.certPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  inlined.keyPem = "KEY";
  inlined.clientCaPem = "CA";
  inlined.clientAuth = ClientAuth::RequireAndVerify;  // a client CA alone, as with the file
  TlsSettings mixed = plainTls;
  // Clears the name copied from plainTls, because certificate and key are chosen independently:
  // one may be a file while the other is inline.
  mixed.keyFile.clear();
  mixed.keyPem = "KEY";
  TlsSettings withSans = systemTrust;
  withSans.clientAllowedSans = {"scraper.example", "10.0.0.1"};
  // Allowed names are accepted with both types that insist on a certificate; the types that let a
  // client in without one are among the refused files.
  TlsSettings withSansAny = withSans;
  withSansAny.clientAuth = ClientAuth::RequireAny;
  TlsSettings oldest = plainTls;
  // Both bounds are lowered together. Lowering max_version alone would leave it below the default
  // minimum of TLS12, which is refused.
  oldest.minVersion = TlsVersion::Tls10;
  oldest.maxVersion = TlsVersion::Tls11;
  // Old versions are accepted with a warning instead of an error, one for each key that names one,
  // in the order min_version, max_version.
  oldest.warnings = {
      "tls_server_config: min_version TLS10 is deprecated: TLS 1.0 and 1.1 are broken, and the "
      "system's OpenSSL policy may refuse their handshakes anyway",
      "tls_server_config: max_version TLS11 is deprecated: TLS 1.0 and 1.1 are broken, and the "
      "system's OpenSSL policy may refuse their handshakes anyway"};
  Settings limited;
  // The interval is held in nanoseconds, so 1s becomes 1'000'000'000.
  limited.rateLimit = {1'000'000'000, 20};
  Settings unlimited;
  // An interval of zero switches the limit off, but the burst is still stored as given.
  unlimited.rateLimit = {0, 20};
  // Settings begins with the optional TLS part, so {plainTls, {}, {}} means TLS on and nothing
  // else set, while a bare {} means plain HTTP. Sections that are null, and a lone cipher
  // preference, must leave the TLS part absent and not create an empty one, since its presence is
  // what the other tests read as TLS being on.
  std::vector<Case> cases{
      {"verified client certificates without a CA: the system's trust store",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: "
       "RequireAndVerifyClientCert}\n",
       {systemTrust, {}, {}}},
      {"verified if given, without a CA",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: "
       "VerifyClientCertIfGiven}\n",
       {systemTrustIfGiven, {}, {}}},
      {"inline certificate, key and client CA",
       "tls_server_config:\n  cert: |\n    -----BEGIN CERTIFICATE-----\n    AAAA\n"
       "    -----END CERTIFICATE-----\n  key: KEY\n  client_ca: CA\n",
       {inlined, {}, {}}},
      {"certificate from a file, key inline",
       "tls_server_config: {cert_file: c.pem, key: KEY}\n",
       {mixed, {}, {}}},
      {"allowed SANs with verified client certificates",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: "
       "RequireAndVerifyClientCert, client_allowed_sans: [scraper.example, 10.0.0.1]}\n",
       {withSans, {}, {}}},
      {"allowed SANs with any client certificate required",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: "
       "RequireAnyClientCert, client_allowed_sans: [scraper.example, 10.0.0.1]}\n",
       {withSansAny, {}, {}}},
      {"deprecated versions, with warnings",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, min_version: TLS10, max_version: "
       "TLS11}\n",
       {oldest, {}, {}}},
      {"rate limit", "rate_limit: {interval: 1s, burst: 20}\n", limited},
      {"rate limit switched off", "rate_limit: {interval: 0, burst: 20}\n", unlimited},
      {"empty file: plain HTTP, no users", "", {}},
      {"comments only", "# nothing yet\n", {}},
      {"null sections", "tls_server_config:\nhttp_server_config:\nbasic_auth_users:\n", {}},
      {"http2, as files shared with other exporters hold it, changes nothing",
       "http_server_config: {http2: false}\n",
       {}},
      {"preference alone turns nothing on",
       "tls_server_config: {prefer_server_cipher_suites: true}\n",
       {}},
      {"TLS with defaults",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem}\n",
       {plainTls, {}, {}}},
      {"TLS 1.3 only",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, min_version: TLS13}\n",
       {tls13, {}, {}}},
      {"request without a CA",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: "
       "RequestClientCert}\n",
       {requested, {}, {}}},
      {"older spelling of RequireAnyClientCert, with a CA",
       "tls_server_config: {cert_file: c.pem, key_file: k.pem, client_auth_type: RequireClientCert,"
       " client_ca_file: ca.pem}\n",
       {anyCert, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty folder leaves relative names untouched, so c.pem is expected as c.pem.
    base::Result<Settings> got = ParseConfig(c.text, "");
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.want);
  }
}

TEST(WebConfig, RefusedFiles) {
  struct Case {
    std::string text;
    // The whole message, compared exactly, so rewording an error in the parser means changing its
    // case here.
    std::string err;
  };
  const std::string tls = "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n";
  // Errors found while decoding start with "yaml:" and mostly carry a line; those found by the
  // later checks start with the section name instead. Version and client_auth_type names must
  // match in letter case, so tls13 is refused, whereas the full file above has SAMEORIGIN accepted
  // for a header described as sameorigin. Two spellings of one header are different YAML keys but
  // the same header, hence "given twice". An empty inline value counts as not given, so it neither
  // satisfies a requirement nor clashes with a file.
  std::vector<Case> cases{
      {"tls_server_config:\n  cert_file: c.pem\n  certfile: x\n",
       "yaml: unmarshal errors:\n  line 3: field certfile not found in type web.TLSServerConfig"},
      {"basic_auth_user:\n  a: b\n",
       "yaml: unmarshal errors:\n  line 1: field basic_auth_user not found in type web.Config"},
      {"http_server_config:\n  http2: maybe\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"basic_auth_users: [a, b]\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into map[string]string"},
      {"tls_server_config:\n  prefer_server_cipher_suites: maybe\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
      {"tls_server_config: [\n", "yaml: line 2: did not find expected node content"},
      {"tls_server_config:\n  cert_file: c.pem\n",
       "tls_server_config: cert_file is set but key_file (or key) is missing"},
      {"tls_server_config:\n  key_file: k.pem\n",
       "tls_server_config: key_file is set but cert_file (or cert) is missing"},
      {"tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config: cert_file (or cert) and key_file (or key) are missing"},
      {tls + "  client_auth_type: requireandverifyclientcert\n",
       "tls_server_config: client_auth_type \"requireandverifyclientcert\" is not one of "
       "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven or "
       "RequireAndVerifyClientCert"},
      {tls + "  client_auth_type: NoClientCert\n  client_ca_file: ca.pem\n",
       "tls_server_config: client_ca_file is set but client_auth_type NoClientCert asks for no "
       "client certificate"},
      {tls + "  min_version: TLS09\n",
       "tls_server_config: min_version \"TLS09\" is not one of TLS10, TLS11, TLS12 or TLS13"},
      {tls + "  max_version: tls13\n",
       "tls_server_config: max_version \"tls13\" is not one of TLS10, TLS11, TLS12 or TLS13"},
      {tls + "  max_version: TLS10\n",
       "tls_server_config: min_version TLS12 (the default) is above max_version TLS10"},
      // Inline PEM: in place of a file, never beside it; empty is not given.
      {"tls_server_config:\n  cert: CERT\n",
       "tls_server_config: cert is set but key_file (or key) is missing"},
      {"tls_server_config:\n  cert: \"\"\n  key: KEY\n",
       "tls_server_config: key is set but cert_file (or cert) is missing"},
      {"tls_server_config:\n  cert_file: c.pem\n  key: \"\"\n",
       "tls_server_config: cert_file is set but key_file (or key) is missing"},
      {tls + "  cert: CERT\n",
       "tls_server_config: cert_file \"c.pem\" and inline cert are both set; give one of them"},
      {tls + "  key: KEY\n",
       "tls_server_config: key_file \"k.pem\" and inline key are both set; give one of them"},
      {tls + "  client_ca_file: ca.pem\n  client_ca: CA\n",
       "tls_server_config: client_ca_file \"ca.pem\" and inline client_ca are both set; give one "
       "of them"},
      {tls + "  client_auth_type: NoClientCert\n  client_ca: CA\n",
       "tls_server_config: client_ca is set but client_auth_type NoClientCert asks for no "
       "client certificate"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_allowed_sans: [a.example]\n",
       "tls_server_config: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert "
       "or RequireAnyClientCert, not VerifyClientCertIfGiven, which lets a client in without a "
       "certificate"},
      {tls + "  client_allowed_sans: [a.example]\n",
       "tls_server_config: client_allowed_sans needs client_auth_type RequireAndVerifyClientCert "
       "or RequireAnyClientCert, not NoClientCert (the default), which lets a client in without "
       "a certificate"},
      {tls + "  client_ca_file: ca.pem\n  client_allowed_sans: [a.example, \"\"]\n",
       "tls_server_config: client_allowed_sans has an empty entry"},
      {tls + "  client_ca_file: ca.pem\n  client_allowed_sans: a.example\n",
       "yaml: unmarshal errors:\n  line 5: cannot unmarshal !!str `a.example` into []string"},
      {"tls_server_config:\n  cert: CERT\n  key: KEY\n  certs: x\n",
       "yaml: unmarshal errors:\n  line 4: field certs not found in type web.TLSServerConfig"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "tls_server_config: min_version TLS13 is above max_version TLS12"},
      {tls + "  cipher_suites: [ECDHE-RSA-AES128-GCM-SHA256]\n",
       "tls_server_config: unknown cipher suite \"ECDHE-RSA-AES128-GCM-SHA256\""},
      {tls + "  curve_preferences: [P-256]\n",
       "tls_server_config: unknown curve \"P-256\" (known: CurveP256, CurveP384, CurveP521 or "
       "X25519)"},
      {"http_server_config:\n  headers:\n    Server: authgauge\n",
       "http_server_config: header \"Server\" cannot be set (only Strict-Transport-Security, "
       "Content-Security-Policy, X-Frame-Options, X-Content-Type-Options, X-XSS-Protection)"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "http_server_config: header X-Frame-Options must be deny or sameorigin, not \"allow\""},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "http_server_config: header X-Content-Type-Options must be nosniff, not \"sniff\""},
      {"http_server_config:\n  headers:\n    X-XSS-Protection: \"0\\r\\nSet-Cookie: a=b\"\n",
       "http_server_config: header X-XSS-Protection has a control character: \"0\\r\\nSet-Cookie: "
       "a=b\""},
      {"http_server_config:\n  headers:\n    x-frame-options: deny\n    X-Frame-Options: deny\n",
       "http_server_config: header X-Frame-Options is given twice"},
      {"rate_limit:\n  interval: -1s\n  burst: 2\n",
       "yaml: unmarshal errors:\n  line 2: invalid interval \"-1s\": must not be negative"},
      {"rate_limit:\n  interval: 1s\n  burst: -1\n", "rate_limit: burst -1 must not be negative"},
      {"rate_limit:\n  interval: 1s\n  burst: many\n",
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `many` into int64"},
      {"rate_limit:\n  interval: soon\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `soon` into time.Duration"},
      {"rate_limit:\n  intervall: 1s\n",
       "yaml: unmarshal errors:\n  line 2: field intervall not found in type web.RateLimitConfig"},
      {"basic_auth_users:\n  \"a:b\": " + kHash + "\n",
       "basic_auth_users: user name \"a:b\" has a colon, which basic authentication cannot carry"},
      {"basic_auth_users:\n  alice: secret\n",
       "basic_auth_users: the hash of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
      {"basic_auth_users:\n  alice:\n",
       "basic_auth_users: the hash of user \"alice\" is not a bcrypt hash ($2a$, $2b$ or $2y$)"},
  };
  for (const Case& c : cases) {
    // The text serves as the name of the case; a failure prints it along with the two messages.
    SCOPED_TRACE(c.text);
    base::Result<Settings> got = ParseConfig(c.text, "/etc/web");
    // Only the message is compared, so nothing is promised here about the value that comes with an
    // error. If a text were accepted, its empty message would fail the comparison.
    EXPECT_EQ(got.err.message(), c.err);
  }
}

TEST(WebConfig, ReadsFileAndResolvesBesideIt) {
  // An array and not a pointer to a literal, because mkdtemp writes the generated name over the X
  // characters.
  char dir[] = "/tmp/webconfig-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/web.yml";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ReadConfig opens it.
  std::ofstream(path) << "tls_server_config:\n  cert_file: tls/c.pem\n  key_file: tls/k.pem\n";
  base::Result<Settings> got = ReadConfig(path);
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_TRUE(got.value.tls);
  // Relative names follow the folder of the configuration file, not the working directory of the
  // process. The certificate files do not exist, so reading the configuration does not need them
  // yet.
  EXPECT_EQ(got.value.tls->certFile, std::string(dir) + "/tls/c.pem");
  EXPECT_EQ(got.value.tls->keyFile, std::string(dir) + "/tls/k.pem");

  // The message holds the reason alone, without the path, so a caller who wants the path in a log
  // has to add it.
  EXPECT_EQ(ReadConfig(std::string(dir) + "/missing.yml").err.message(),
            "no such file or directory");
  EXPECT_EQ(ReadConfig(dir).err.message(), "is a directory");
  const std::string fifo = std::string(dir) + "/fifo";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The call
  // must refuse it without waiting, or the test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadConfig(fifo).err.message(), "not a regular file");
  // The name is a fixed prefix plus the letters and digits of mkdtemp, so it needs no quoting in
  // the shell.
  std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
}  // namespace web
