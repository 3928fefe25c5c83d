/*
 * Checks ConfigureTlsContext with keys and certificates that the openssl tool makes when the suite
 * starts. A test takes serverSettings(), edits them and passes them to configure(), which yields a
 * server context or an error. Accepted contexts go to handshake(), which plays client and server
 * in one process and returns the negotiated version, or 0 for a refusal; for refused settings the
 * exact message is compared. The generated files sit in one folder shared by all the tests of the
 * suite, so a test changes its settings and leaves those files as they are.
 */
#include "lib/web/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace web {
namespace {

// Certificates made by the openssl tool in a temp folder, once for the suite:
// a server pair, a stray key, a CA with a client certificate and another CA
// with one of its own.
class TlsContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tlsctx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Set once here and deleted in TearDownTestSuite; path() and text() work only between the two.
    dir_ = new std::string(tmpl);
    // The script is later wrapped in single quotes for sh -c, so it must not contain one itself.
    // With set -e the first failing command ends it with a non-zero status. req() makes a P-256
    // key without a passphrase; with -x509 it also makes a self-signed certificate, and without it
    // a request for a CA to sign. For "other" the loop leaves other.crt and client-other.crt,
    // signed by that CA. client-san.crt is signed by "ca" and carries one name of each kind that
    // AllowedSans tries.
    const std::string script =
        "set -e; cd " + *dir_ +
        "; req() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \"$@\" "
        "2>/dev/null; }"
        "; req -x509 -keyout server.key -out server.crt -subj /CN=localhost"
        "; openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out stray.key"
        "; for ca in ca other; do"
        "   req -x509 -keyout $ca.key -out $ca.crt -subj /CN=$ca-ca"
        ";  req -keyout client-$ca.key -out client-$ca.csr -subj /CN=client"
        ";  openssl x509 -req -in client-$ca.csr -CA $ca.crt -CAkey $ca.key -CAcreateserial "
        "     -days 2 -out client-$ca.crt 2>/dev/null"
        "; done"
        "; req -keyout client-san.key -out client-san.csr -subj /CN=client-san"
        "; printf \"subjectAltName=DNS:scraper.example,email:prom@example.com,IP:10.1.2.3,"
        "IP:fd00::7,URI:spiffe://example/prom\\n\" > san.ext"
        "; openssl x509 -req -in client-san.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "   -extfile san.ext -out client-san.crt 2>/dev/null";
    ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + *dir_).c_str());
    delete dir_;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }
  // Supplies the PEM text for the inline settings. A file that cannot be opened gives an empty
  // string.
  static std::string text(const std::string& name) {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The smallest working settings: a self-signed certificate and its key, both from files, with
  // the rest at its defaults. Tests change one thing at a time from here.
  static TlsSettings serverSettings() {
    TlsSettings t;
    t.certFile = path("server.crt");
    t.keyFile = path("server.key");
    return t;
  }

  // A server context from the settings, or the error.
  static base::Error configure(const TlsSettings& t, SSL_CTX** out = nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    base::Error err = ConfigureTlsContext(ctx, t);
    if (out && !err) {
      *out = ctx;
    } else {
      SSL_CTX_free(ctx);
    }
    return err;
  }

  // What the client saw of a handshake: the suite, the certificates the
  // server sent, the session tickets it got.
  struct Seen {
    std::string suite;
    int certs = 0;
    int tickets = 0;
  };

  // A handshake over a pair of memory BIOs; the negotiated version, or 0 when
  // it failed.
  static int handshake(SSL_CTX* server, const std::function<void(SSL_CTX*)>& setUpClient,
                       Seen* seen = nullptr) {
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    // The client verifies the server too, with the self-signed server.crt as its trust anchor. A
    // server showing another certificate needs its issuer added in setUpClient, or the result is 0
    // for that reason.
    SSL_CTX_set_verify(cctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(cctx, path("server.crt").c_str(), nullptr);
    // Static because OpenSSL takes a plain function pointer, so the callback's lambda cannot
    // capture a local. It is shared between calls, hence the reset, and two handshakes must not
    // run at once.
    static int tickets;
    tickets = 0;
    // OpenSSL reports new sessions to the callback only when client caching is on; the second flag
    // keeps them out of the context's own cache.
    SSL_CTX_set_session_cache_mode(cctx,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(cctx, [](SSL*, SSL_SESSION*) {
      ++tickets;
      // Zero tells OpenSSL that the callback kept no reference to the session.
      return 0;
    });
    setUpClient(cctx);
    SSL* s = SSL_new(server);
    SSL* c = SSL_new(cctx);
    BIO *sb, *cb;
    // What one end writes, the other reads, with no socket. A size of 0 takes OpenSSL's default
    // buffer size.
    BIO_new_bio_pair(&sb, 0, &cb, 0);
    // The same BIO serves for reading and writing, and the SSL object takes it over, so SSL_free
    // releases it and nothing else may.
    SSL_set_bio(s, sb, sb);
    SSL_set_bio(c, cb, cb);
    SSL_set_accept_state(s);
    SSL_set_connect_state(c);
    bool sDone = false, cDone = false, failed = false;
    // Each side goes as far as it can with what the other has sent. The limit of 100 rounds ends a
    // handshake that no longer advances; it then counts as failed because one side is not done.
    for (int i = 0; i < 100 && !failed && !(sDone && cDone); ++i) {
      // The client comes first because it sends the first message. The pairs hold pointers to the
      // flags, so setting *done changes cDone or sDone and not a copy.
      for (auto [ssl, done] : {std::pair{c, &cDone}, std::pair{s, &sDone}}) {
        if (*done) continue;
        int r = SSL_do_handshake(ssl);
        if (r == 1) {
          *done = true;
        } else {
          int e = SSL_get_error(ssl, r);
          // Wanting to read or write only means that it is the other side's turn. Any other error
          // is a refusal and ends the loop.
          failed |= e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
        }
      }
    }
    // TLS 1.3 sends the client's certificate after the client is done: the
    // server reads it on its first read.
    if (!failed && sDone && cDone) {
      // A byte must arrive in each direction before the handshake counts, so a refusal that shows
      // only after both sides are done still gives 0.
      SSL_write(c, "x", 1);
      char b;
      failed = SSL_read(s, &b, 1) != 1;
      // The tickets come before the server's first byte.
      failed = failed || SSL_write(s, "y", 1) != 1 || SSL_read(c, &b, 1) != 1;
    }
    if (seen && !failed) {
      seen->suite = SSL_CIPHER_get_name(SSL_get_current_cipher(c));
      // On the client side OpenSSL's peer chain includes the server's own certificate, so a lone
      // leaf counts as 1.
      seen->certs = sk_X509_num(SSL_get_peer_cert_chain(c));
      seen->tickets = tickets;
    }
    // Taken before the SSL objects are freed. A handshake that stopped halfway gives 0, like one
    // that failed.
    int version = failed || !(sDone && cDone) ? 0 : SSL_version(s);
    SSL_free(s);
    SSL_free(c);
    SSL_CTX_free(cctx);
    // A refused handshake leaves entries in the thread's error queue, which SSL_get_error looks
    // at, so they could distort the next handshake.
    ERR_clear_error();
    return version;
  }

  static std::string* dir_;
};
// Null until SetUpTestSuite runs.
std::string* TlsContextTest::dir_;

// Only gives the client a certificate to present: in TLS it is sent when the server asks for one,
// so it has no effect on a server without client authentication.
void useClientCert(SSL_CTX* c, const std::string& cert, const std::string& key) {
  SSL_CTX_use_certificate_file(c, cert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM);
}

TEST_F(TlsContextTest, Handshakes) {
  struct Case {
    std::string name;
    std::function<void(TlsSettings&)> server;
    std::function<void(SSL_CTX*)> client;
    int version;  // 0: refused
  };
  auto any = [](TlsSettings&) {};
  auto plainClient = [](SSL_CTX*) {};
  // The returned function runs long after this call, inside handshake(), so it keeps its own copy
  // of the name.
  auto withCert = [](const std::string& ca) {
    return [ca](SSL_CTX* c) {
      useClientCert(c, path("client-" + ca + ".crt"), path("client-" + ca + ".key"));
    };
  };
  // Trusts ca.crt in each mode. Under RequireAny the certificate of the other CA is still
  // accepted, which shows that this mode asks for a certificate without verifying its chain.
  auto verifying = [](ClientAuth a) {
    return [a](TlsSettings& t) {
      t.clientAuth = a;
      t.clientCaFile = path("ca.crt");
    };
  };
  std::vector<Case> cases{
      {"defaults", any, plainClient, TLS1_3_VERSION},
      {"at most TLS 1.2", [](TlsSettings& t) { t.maxVersion = TlsVersion::Tls12; }, plainClient,
       TLS1_2_VERSION},
      {"TLS 1.3 only, client of 1.2 refused",
       [](TlsSettings& t) { t.minVersion = TlsVersion::Tls13; },
       [](SSL_CTX* c) { SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION); }, 0},
      {"TLS 1.2 cipher taken from the list",
       [](TlsSettings& t) {
         // OpenSSL's cipher list governs TLS 1.2 and older, while 1.3 has suites of its own.
         // Without this cap both sides would agree on TLS 1.3 and the differing lists would not
         // matter. As it is, the server allows only AES256 and the client offers only AES128, so
         // nothing is shared and the handshake fails.
         t.maxVersion = TlsVersion::Tls12;
         t.cipherList = "ECDHE-ECDSA-AES256-GCM-SHA384";
       },
       [](SSL_CTX* c) { SSL_CTX_set_cipher_list(c, "ECDHE-ECDSA-AES128-GCM-SHA256"); }, 0},
      {"groups from the list", [](TlsSettings& t) { t.groupList = "P-384"; },
       [](SSL_CTX* c) { SSL_CTX_set1_groups_list(c, "X25519"); }, 0},
      {"verified client certificate", verifying(ClientAuth::RequireAndVerify), withCert("ca"),
       TLS1_3_VERSION},
      {"required client certificate missing", verifying(ClientAuth::RequireAndVerify), plainClient,
       0},
      {"client certificate of another CA", verifying(ClientAuth::RequireAndVerify),
       withCert("other"), 0},
      {"verified if given: none given", verifying(ClientAuth::VerifyIfGiven), plainClient,
       TLS1_3_VERSION},
      {"verified if given: another CA's", verifying(ClientAuth::VerifyIfGiven), withCert("other"),
       0},
      {"any certificate required: another CA's will do", verifying(ClientAuth::RequireAny),
       withCert("other"), TLS1_3_VERSION},
      {"any certificate required: none", verifying(ClientAuth::RequireAny), plainClient, 0},
      {"inline certificate, key and client CA",
       [](TlsSettings& t) {
         // The file settings are cleared so that the pair comes from the inline text alone.
         t.certFile.clear();
         t.keyFile.clear();
         t.certPem = text("server.crt");
         t.keyPem = text("server.key");
         t.clientCaPem = text("ca.crt");
         t.clientAuth = ClientAuth::RequireAndVerify;
       },
       withCert("ca"), TLS1_3_VERSION},
      {"inline client CA: another CA's certificate",
       [](TlsSettings& t) {
         // The server's pair still comes from files here; only the client CA is inline. The
         // certificate is refused, so the inline CA is really used for verification.
         t.clientCaPem = text("ca.crt");
         t.clientAuth = ClientAuth::RequireAndVerify;
       },
       withCert("other"), 0},
      {"certificate from a file, key inline",
       [](TlsSettings& t) {
         // The certificate stays in its file: the two halves of a pair may come from different
         // kinds of source.
         t.keyFile.clear();
         t.keyPem = text("server.key");
       },
       plainClient, TLS1_3_VERSION},
      {"no client CA: the system's trust store, which lacks the test CA",
       [](TlsSettings& t) { t.clientAuth = ClientAuth::RequireAndVerify; }, withCert("ca"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsSettings t = serverSettings();
    c.server(t);
    SSL_CTX* ctx = nullptr;
    base::Error err = configure(t, &ctx);
    // Configuring must succeed even in the rows that want 0: there it is the handshake that is
    // refused, not the settings.
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(handshake(ctx, c.client), c.version);
    SSL_CTX_free(ctx);
  }
}

// The system's trust store is OpenSSL's default paths, which SSL_CERT_FILE
// points elsewhere: here at the test CA.
TEST_F(TlsContextTest, SystemTrustStoreVerifiesWithoutClientCa) {
  // Has to come before configure(), so that the context picks up the test CA as its default trust.
  // It is unset at the end because the environment is shared with the other tests, one of which
  // expects the test CA to be unknown.
  ASSERT_EQ(setenv("SSL_CERT_FILE", path("ca.crt").c_str(), 1), 0);
  for (ClientAuth auth : {ClientAuth::RequireAndVerify, ClientAuth::VerifyIfGiven}) {
    // No client CA is set, neither file nor inline, which is what makes the server fall back on
    // the system's store.
    TlsSettings t = serverSettings();
    t.clientAuth = auth;
    SSL_CTX* ctx = nullptr;
    base::Error err = configure(t, &ctx);
    ASSERT_FALSE(err) << err.message();
    auto withCert = [](const std::string& ca) {
      return [ca](SSL_CTX* c) {
        useClientCert(c, path("client-" + ca + ".crt"), path("client-" + ca + ".key"));
      };
    };
    EXPECT_EQ(handshake(ctx, withCert("ca")), TLS1_3_VERSION);
    EXPECT_EQ(handshake(ctx, withCert("other")), 0);
    // Without a certificate the modes part: VerifyIfGiven lets the client in, RequireAndVerify
    // does not.
    EXPECT_EQ(handshake(ctx, [](SSL_CTX*) {}),
              auth == ClientAuth::VerifyIfGiven ? TLS1_3_VERSION : 0);
    SSL_CTX_free(ctx);
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(TlsContextTest, AllowedSans) {
  struct Case {
    std::vector<std::string> allowed;
    std::string client;  // its certificate and key
    ClientAuth auth = ClientAuth::RequireAndVerify;
    int version;
  };
  std::vector<Case> cases{
      {{"scraper.example"}, "client-san", ClientAuth::RequireAndVerify, TLS1_3_VERSION},
      {{"other.example", "prom@example.com"},
       "client-san",
       ClientAuth::RequireAndVerify,
       TLS1_3_VERSION},
      {{"10.1.2.3"}, "client-san", ClientAuth::RequireAndVerify, TLS1_3_VERSION},
      {{"fd00:0::7"}, "client-san", ClientAuth::RequireAndVerify, TLS1_3_VERSION},
      {{"spiffe://example/prom"}, "client-san", ClientAuth::RequireAndVerify, TLS1_3_VERSION},
      // Exact matches only: no case folding, no wildcard, no common name.
      {{"Scraper.example"}, "client-san", ClientAuth::RequireAndVerify, 0},
      {{"*.example"}, "client-san", ClientAuth::RequireAndVerify, 0},
      {{"10.1.2.4", "spiffe://example"}, "client-san", ClientAuth::RequireAndVerify, 0},
      {{"client"}, "client-ca", ClientAuth::RequireAndVerify, 0},
      // The names do not stand in for the chain's verification.
      {{"client"}, "client-other", ClientAuth::RequireAndVerify, 0},
      {{"scraper.example"}, "client-san", ClientAuth::RequireAny, TLS1_3_VERSION},
      {{"other.example"}, "client-san", ClientAuth::RequireAny, 0},
  };
  for (const Case& c : cases) {
    // The client is part of the trace because several rows share the same first name.
    SCOPED_TRACE(c.allowed.front() + " " + c.client);
    TlsSettings t = serverSettings();
    t.clientAuth = c.auth;
    t.clientCaFile = path("ca.crt");
    t.clientAllowedSans = c.allowed;
    SSL_CTX* ctx = nullptr;
    base::Error err = configure(t, &ctx);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(handshake(ctx,
                        [&](SSL_CTX* cc) {
                          // Capturing by reference is fine here: handshake() calls this before it
                          // returns.
                          useClientCert(cc, path(c.client + ".crt"), path(c.client + ".key"));
                        }),
              c.version);
    SSL_CTX_free(ctx);
  }
}

TEST_F(TlsContextTest, RefusedFiles) {
  struct Case {
    std::function<void(TlsSettings&)> edit;
    std::string err;
  };
  // Each row breaks one thing in working settings. The message has to name the setting at fault,
  // then its path or "(inline)", then the reason, so that an operator can tell a missing file from
  // a directory, a wrong kind of PEM or a key of another certificate.
  std::vector<Case> cases{
      {[](TlsSettings& t) { t.certFile = path("missing.crt"); },
       "tls_server_config: cert_file " + path("missing.crt") + ": no such file or directory"},
      {[](TlsSettings& t) { t.keyFile = path("missing.key"); },
       "tls_server_config: key_file " + path("missing.key") + ": no such file or directory"},
      {[](TlsSettings& t) { t.certFile = *dir_; },
       "tls_server_config: cert_file " + *dir_ + ": is a directory"},
      {[](TlsSettings& t) { t.keyFile = path("stray.key"); },
       "tls_server_config: key_file " + path("stray.key") + ": does not match the certificate of " +
           path("server.crt") + " (key values mismatch)"},
      {[](TlsSettings& t) { t.certFile = path("server.key"); },
       "tls_server_config: cert_file " + path("server.key") + ": no PEM certificate in it"},
      {[](TlsSettings& t) { t.keyFile = path("server.crt"); },
       "tls_server_config: key_file " + path("server.crt") +
           ": no usable PEM private key in it (unsupported)"},
      {[](TlsSettings& t) {
         t.clientAuth = ClientAuth::RequireAndVerify;
         // The setup script makes requests for the clients only; its CAs are self-signed directly,
         // so there is no ca.csr.
         t.clientCaFile = path("ca.csr");
       },
       "tls_server_config: client_ca_file " + path("ca.csr") + ": no such file or directory"},
      {[](TlsSettings& t) {
         // With the file cleared, the inline text is what gets read, and the message says
         // "(inline)" where a path would stand.
         t.certFile.clear();
         t.certPem = "not a certificate";
       },
       "tls_server_config: cert (inline): no PEM certificate in it"},
      {[](TlsSettings& t) {
         t.keyFile.clear();
         // A sound key, but of no certificate here. The certificate still comes from its file, so
         // the message names that path.
         t.keyPem = text("stray.key");
       },
       "tls_server_config: key (inline): does not match the certificate of " + path("server.crt") +
           " (key values mismatch)"},
      {[](TlsSettings& t) {
         // With both halves inline there is no path to name, so the message speaks of "the inline
         // cert".
         t.keyFile.clear();
         t.certFile.clear();
         t.certPem = text("server.crt");
         t.keyPem = text("stray.key");
       },
       "tls_server_config: key (inline): does not match the certificate of the inline cert (key "
       "values mismatch)"},
      {[](TlsSettings& t) {
         t.clientAuth = ClientAuth::RequireAndVerify;
         // Valid PEM of the wrong kind: a private key where a certificate is wanted counts as no
         // certificate.
         t.clientCaPem = text("server.key");
       },
       "tls_server_config: client_ca (inline): no PEM certificate in it"},
      {[](TlsSettings& t) { t.cipherList = "RC4-SHA"; },
       "tls_server_config: cipher_suites: none that OpenSSL offers: no cipher match"},
  };
  for (const Case& c : cases) {
    TlsSettings t = serverSettings();
    c.edit(t);
    // No out is passed, so configure() frees the context whatever the result.
    EXPECT_EQ(configure(t).message(), c.err);
  }
}

TEST_F(TlsContextTest, ChainAndEncryptedKey) {
  // A chain file (leaf then CA) is taken whole; a key behind a passphrase is
  // refused without asking for one.
  std::string script = "cd " + *dir_ +
                       " && cat client-ca.crt ca.crt > chain.crt"
                       " && openssl pkey -in client-ca.key -aes128 -passout pass:x -out enc.key";
  ASSERT_EQ(std::system(script.c_str()), 0);
  TlsSettings t = serverSettings();
  t.certFile = path("chain.crt");
  // The key of the leaf, which comes first in chain.crt; the CA's key would not match.
  t.keyFile = path("client-ca.key");
  SSL_CTX* ctx = nullptr;
  ASSERT_FALSE(configure(t, &ctx));
  STACK_OF(X509)* chain = nullptr;
  // The context owns the returned stack, so it is not freed here and must be read before
  // SSL_CTX_free.
  SSL_CTX_get0_chain_certs(ctx, &chain);
  // The file holds two certificates, but the leaf is kept apart from the chain, so only the CA is
  // counted.
  EXPECT_EQ(sk_X509_num(chain), 1);
  SSL_CTX_free(ctx);

  // The same key as before, now encrypted, so the passphrase is the only possible reason for the
  // refusal.
  t.keyFile = path("enc.key");
  EXPECT_EQ(configure(t).message(),
            "tls_server_config: key_file " + path("enc.key") +
                ": the key is encrypted, and nobody is there to give its passphrase");
}

TEST_F(TlsContextTest, WhatAHandshakeSends) {
  // The suite chosen from what the client offers, the certificates sent (the
  // file's, not issuers found in the client-CA store) and one ticket.
  std::string ca = path("ca.crt");
  auto offering = [ca](const char* suites) {
    return [ca, suites](SSL_CTX* c) {
      // The server shows a certificate issued by this CA, while handshake() makes the client trust
      // only server.crt. Without this line the client would refuse each row.
      SSL_CTX_load_verify_locations(c, ca.c_str(), nullptr);
      if (suites) SSL_CTX_set_ciphersuites(c, suites);
    };
  };
  struct Case {
    const char* name;
    bool preferServer;
    const char* clientSuites;  // OpenSSL's own order when null: AES-256 first
    const char* suite;
  };
  // In the first row the client lists AES-256 first, yet AES-128 is chosen, so the server's order
  // wins. The last row has the same client with the preference off, and its first choice wins. A
  // client that puts ChaCha20 first gets it even with the server's preference on, and one that
  // offers AES-256 alone is still served.
  const Case cases[] = {
      {"OpenSSL's client", true, nullptr, "TLS_AES_128_GCM_SHA256"},
      {"only AES-256", true, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {"ChaCha20 first", true, "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256",
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"the client's order", false, nullptr, "TLS_AES_256_GCM_SHA384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A certificate issued by the CA that is also the client CA.
    TlsSettings t = serverSettings();
    t.certFile = path("client-ca.crt");
    t.keyFile = path("client-ca.key");
    t.clientCaFile = ca;
    // Makes the server load the client CA while letting this client in without a certificate.
    t.clientAuth = ClientAuth::VerifyIfGiven;
    t.preferServerCiphers = c.preferServer;
    SSL_CTX* ctx = nullptr;
    ASSERT_FALSE(configure(t, &ctx));
    Seen seen;
    EXPECT_EQ(handshake(ctx, offering(c.clientSuites), &seen), TLS1_3_VERSION);
    EXPECT_EQ(seen.suite, c.suite);
    // The issuer, ca.crt, is at hand in the client-CA store, and OpenSSL can build a chain from
    // such a store. A count of 2 would mean that it had been added.
    EXPECT_EQ(seen.certs, 1);
    // OpenSSL's own default for a full TLS 1.3 handshake is two tickets, so 1 shows that the
    // context was set otherwise.
    EXPECT_EQ(seen.tickets, 1);
    SSL_CTX_free(ctx);
  }
}

}  // namespace
}  // namespace web
