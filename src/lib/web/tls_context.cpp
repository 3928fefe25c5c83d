#include "lib/web/tls_context.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

base::Error fileError(std::string_view key, const std::string& path, std::string_view reason) {
  return base::Error(fmt::format("tls_server_config: {} {}: {}", key, path, reason));
}

// An encrypted key has no one to give its passphrase: refuse it rather than
// let OpenSSL ask on the terminal.
int noPassphrase(char*, int, int, void*) { return -1; }

// The certificates of a PEM file, in order.
base::Result<std::vector<Cert>> readCerts(std::string_view key, const std::string& path) {
  base::Result<std::string> pem = ReadSmallFile(path, kMaxPemBytes);
  if (pem.err) return {{}, fileError(key, path, pem.err.message())};
  Bio bio(BIO_new_mem_buf(pem.value.data(), static_cast<int>(pem.value.size())));
  std::vector<Cert> certs;
  ERR_clear_error();
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
    certs.emplace_back(x);
  }
  // Reading stops at the end of the file with a "no start line" error; any
  // other error is a broken certificate.
  unsigned long last = ERR_peek_last_error();
  if (last != 0 &&
      !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    return {{}, fileError(key, path, opensslReason())};
  }
  ERR_clear_error();
  if (certs.empty()) return {{}, fileError(key, path, "no PEM certificate in it")};
  return {std::move(certs), {}};
}

base::Error useCertificate(SSL_CTX* ctx, const TlsSettings& tls) {
  base::Result<std::vector<Cert>> certs = readCerts("cert_file", tls.certFile);
  if (certs.err) return certs.err;
  if (SSL_CTX_use_certificate(ctx, certs.value[0].get()) != 1) {
    return fileError("cert_file", tls.certFile, opensslReason());
  }
  SSL_CTX_clear_chain_certs(ctx);
  for (size_t i = 1; i < certs.value.size(); ++i) {
    if (SSL_CTX_add1_chain_cert(ctx, certs.value[i].get()) != 1) {
      return fileError("cert_file", tls.certFile, opensslReason());
    }
  }

  base::Result<std::string> pem = ReadSmallFile(tls.keyFile, kMaxPemBytes);
  if (pem.err) return fileError("key_file", tls.keyFile, pem.err.message());
  Bio bio(BIO_new_mem_buf(pem.value.data(), static_cast<int>(pem.value.size())));
  ERR_clear_error();
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  if (!key) {
    bool encrypted = pem.value.find("ENCRYPTED") != std::string::npos;
    std::string reason = opensslReason();
    return fileError("key_file", tls.keyFile,
                     encrypted ? "the key is encrypted, and nobody is there to give its passphrase"
                               : "no usable PEM private key in it (" + reason + ")");
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    return fileError(
        "key_file", tls.keyFile,
        fmt::format("does not match the certificate of {} ({})", tls.certFile, opensslReason()));
  }
  return {};
}

// Asks for a client certificate but takes whatever comes, as the modes that
// do not verify want.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

base::Error useClientAuth(SSL_CTX* ctx, const TlsSettings& tls) {
  if (!tls.clientCaFile.empty()) {
    base::Result<std::vector<Cert>> cas = readCerts("client_ca_file", tls.clientCaFile);
    if (cas.err) return cas.err;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const Cert& ca : cas.value) {
      // The names go out in the certificate request, so that a client with
      // several certificates picks the right one.
      if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(ctx, ca.get()) != 1) {
        return fileError("client_ca_file", tls.clientCaFile, opensslReason());
      }
    }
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

int protocolVersion(TlsVersion v) {
  return v == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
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
  if (tls.preferServerCiphers) {
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  } else {
    SSL_CTX_clear_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  }
  // Renegotiation is an old door for attacks and no scraper needs it.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  if (base::Error err = useCertificate(ctx, tls)) return err;
  return useClientAuth(ctx, tls);
}

}  // namespace web
