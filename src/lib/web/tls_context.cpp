#include "lib/web/tls_context.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/web/read_file.h"

namespace web {
namespace {

// PEM files of certificates and keys are small; this bounds what a wrong
// path costs.
constexpr size_t kMaxPemBytes = 1 << 20;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// OpenSSL's reason for the latest failure, and an empty error queue after it,
// so that the next failure is not blamed on an old one.
std::string opensslReason() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : "unknown OpenSSL error";
}

// Where a PEM text comes from: a file, or inline in the web configuration
// file (then `path` is empty).
struct Pem {
  std::string_view key;  // the file's key: "cert_file", "key_file", "client_ca_file"
  std::string_view inlineKey;
  const std::string& path;
  const std::string& text;
  // How a refusal names it: "cert_file /etc/x.crt" or "cert (inline)".
  std::string where() const {
    return path.empty() ? fmt::format("{} (inline)", inlineKey) : fmt::format("{} {}", key, path);
  }
};

base::Error pemError(const Pem& pem, std::string_view reason) {
  return base::Error(fmt::format("tls_server_config: {}: {}", pem.where(), reason));
}

base::Result<std::string> load(const Pem& pem) {
  if (pem.path.empty()) return {pem.text, {}};
  base::Result<std::string> text = ReadSmallFile(pem.path, kMaxPemBytes);
  if (text.err) return {{}, pemError(pem, text.err.message())};
  return text;
}

// An encrypted key has no one to give its passphrase: refuse it rather than
// let OpenSSL ask on the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

// The certificates of a PEM text, in order.
base::Result<std::vector<Cert>> readCerts(const Pem& source) {
  base::Result<std::string> pem = load(source);
  if (pem.err) return {{}, pem.err};
  Bio bio(BIO_new_mem_buf(pem.value.data(), static_cast<int>(pem.value.size())));
  std::vector<Cert> certs;
  ERR_clear_error();
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
    certs.emplace_back(x);
  }
  // Reading stops at the end of the text with a "no start line" error; any
  // other error is a broken certificate.
  unsigned long last = ERR_peek_last_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    return {{}, pemError(source, opensslReason())};
  }
  ERR_clear_error();
  if (certs.empty()) return {{}, pemError(source, "no PEM certificate in it")};
  return {std::move(certs), {}};
}

base::Error useCertificate(SSL_CTX* ctx, const TlsSettings& tls) {
  Pem certSource{"cert_file", "cert", tls.certFile, tls.certPem};
  base::Result<std::vector<Cert>> certs = readCerts(certSource);
  if (certs.err) return certs.err;
  if (SSL_CTX_use_certificate(ctx, certs.value[0].get()) != 1) {
    return pemError(certSource, opensslReason());
  }
  SSL_CTX_clear_chain_certs(ctx);
  for (size_t i = 1; i < certs.value.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, certs.value[i].get()) != 1) {
      return pemError(certSource, opensslReason());
    }
  }

  Pem keySource{"key_file", "key", tls.keyFile, tls.keyPem};
  base::Result<std::string> pem = load(keySource);
  if (pem.err) return pem.err;
  Bio bio(BIO_new_mem_buf(pem.value.data(), static_cast<int>(pem.value.size())));
  ERR_clear_error();
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key) {
    bool encrypted = pem.value.find("ENCRYPTED") != std::string::npos;
    std::string reason = opensslReason();
    return pemError(keySource,
                    encrypted ? "the key is encrypted, and nobody is there to give its passphrase"
                              : "no usable PEM private key in it (" + reason + ")");
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return pemError(keySource, fmt::format("does not match the certificate of {} ({})",
                                           tls.certFile.empty() ? "the inline cert" : tls.certFile,
                                           opensslReason()));
  }
  return {};
}

// Asks for a client certificate but takes whatever comes, as the modes that
// do not verify want.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

base::Error useClientAuth(SSL_CTX* ctx, const TlsSettings& tls) {
  Pem caSource{"client_ca_file", "client_ca", tls.clientCaFile, tls.clientCaPem};
  bool verifies =
      tls.clientAuth == ClientAuth::VerifyIfGiven || tls.clientAuth == ClientAuth::RequireAndVerify;
  if (!tls.clientCaFile.empty() || !tls.clientCaPem.empty()) {
    base::Result<std::vector<Cert>> cas = readCerts(caSource);
    if (cas.err) return cas.err;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const Cert& ca : cas.value) {
      // The names go out in the certificate request, so that a client with
      // several certificates picks the right one.
      if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(ctx, ca.get()) != 1) {
        return pemError(caSource, opensslReason());
      }
    }
  } else if (verifies && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    // No CA of its own: client certificates are verified against the
    // system's trust store (OpenSSL's default paths, SSL_CERT_FILE and
    // SSL_CERT_DIR when set).
    return base::Error("tls_server_config: the system's trust store for client certificates: " +
                       opensslReason());
  }
  int mode = SSL_VERIFY_NONE;
  SSL_verify_cb callback = nullptr;
  switch (tls.clientAuth) {
    case ClientAuth::None: break;
    case ClientAuth::Request:
      mode = SSL_VERIFY_PEER;
      callback = acceptAny;
      break;
    case ClientAuth::RequireAny:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      callback = acceptAny;
      break;
    case ClientAuth::VerifyIfGiven: mode = SSL_VERIFY_PEER; break;
    case ClientAuth::RequireAndVerify:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
  }
  SSL_CTX_set_verify(ctx, mode, callback);
  // Resumed sessions keep the client's verified identity; OpenSSL refuses to
  // resume them without a context to bind them to.
  static constexpr unsigned char kSessionContext[] = "authgauge";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return {};
}

using Sans = std::vector<std::string>;

// Whether `cert` carries one of `allowed` among its DNS, email, URI (each
// compared exactly) or IP (compared as an address) subject alternative names.
bool carriesAllowedSan(X509* cert, const Sans& allowed) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    if (n->type == GEN_DNS || n->type == GEN_EMAIL || n->type == GEN_URI) {
      std::string_view value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.ia5)),
                             ASN1_STRING_length(n->d.ia5));
      for (const std::string& a : allowed) found |= a == value;
    } else if (n->type == GEN_IPADD) {
      std::string_view value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.ip)),
                             ASN1_STRING_length(n->d.ip));
      for (const std::string& a : allowed) {
        unsigned char address[16];
        if (::inet_pton(AF_INET, a.c_str(), address) == 1) {
          found |= value == std::string_view(reinterpret_cast<const char*>(address), 4);
        } else if (::inet_pton(AF_INET6, a.c_str(), address) == 1) {
          found |= value == std::string_view(reinterpret_cast<const char*>(address), 16);
        }
      }
    }
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The allowed names live as long as the context: its ex_data owns them.
void freeSans(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Sans*>(ptr);
}

int sansIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeSans);
  return index;
}

// The chain's verification as OpenSSL does it, then the leaf's names.
int verifyWithSans(X509_STORE_CTX* store, void* arg) {
  int ok = X509_verify_cert(store);
  if (ok != 1) return ok;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (!leaf || !carriesAllowedSan(leaf, *static_cast<const Sans*>(arg))) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  return 1;
}

base::Error useAllowedSans(SSL_CTX* ctx, const TlsSettings& tls) {
  if (tls.clientAllowedSans.empty()) return {};
  auto sans = std::make_unique<Sans>(tls.clientAllowedSans);
  int index = sansIndex();
  if (index < 0 || SSL_CTX_set_ex_data(ctx, index, sans.get()) != 1) {
    return base::Error("tls_server_config: client_allowed_sans: " + opensslReason());
  }
  SSL_CTX_set_cert_verify_callback(ctx, verifyWithSans, sans.release());
  return {};
}

constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

int protocolVersion(TlsVersion v) {
  switch (v) {
    case TlsVersion::Tls10: return TLS1_VERSION;
    case TlsVersion::Tls11: return TLS1_1_VERSION;
    case TlsVersion::Tls12: return TLS1_2_VERSION;
    case TlsVersion::Tls13: return TLS1_3_VERSION;
  }
  return TLS1_2_VERSION;
}

}  // namespace

base::Error ConfigureTlsContext(void* sslCtx, const TlsSettings& tls) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(ctx, protocolVersion(tls.minVersion)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, protocolVersion(tls.maxVersion)) != 1) {
    return base::Error("tls_server_config: protocol versions: " + opensslReason());
  }
  if (!tls.cipherList.empty() && SSL_CTX_set_cipher_list(ctx, tls.cipherList.c_str()) != 1) {
    return base::Error("tls_server_config: cipher_suites: none that OpenSSL offers: " +
                       opensslReason());
  }
  if (!tls.groupList.empty() && SSL_CTX_set1_groups_list(ctx, tls.groupList.c_str()) != 1) {
    return base::Error("tls_server_config: curve_preferences: " + opensslReason());
  }
  // TLS 1.3 suites in the order of the toolkit's servers: AES-128-GCM first
  // (its key schedule hashes with SHA-256, cheaper than the SHA-384 of
  // OpenSSL's first, AES-256-GCM, and done in hardware by many CPUs), and
  // ChaCha20 first for a client that puts it first (one without AES in
  // hardware).
  if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) {
    return base::Error("tls_server_config: TLS 1.3 suites: " + opensslReason());
  }
  if (tls.preferServerCiphers) {
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  } else {
    SSL_CTX_clear_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA);
  }
  // Renegotiation is an old door for attacks and no scraper needs it.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // The chain sent is the certificates of the file, as the toolkit's servers
  // send it; OpenSSL would otherwise look for issuers in the client-CA store
  // on every handshake and send those it found.
  SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
  // One TLS 1.3 session ticket after a full handshake, as the toolkit's
  // servers send, instead of OpenSSL's two (each costs about a tenth of the
  // handshake); a resumed session gets one either way.
  SSL_CTX_set_num_tickets(ctx, 1);
  if (base::Error err = useCertificate(ctx, tls)) return err;
  if (base::Error err = useClientAuth(ctx, tls)) return err;
  return useAllowedSans(ctx, tls);
}

}  // namespace web
