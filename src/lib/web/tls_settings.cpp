/*
 * Turns the TLS section into settings in two stages: ResolveTls decides whether the section turns
 * TLS on at all, then the file-local resolve checks it and stops at the first problem, so a
 * failure carries one message and no half-filled settings. The checks run from certificate sources
 * through client authentication and versions to ciphers and curves, and the order matters: the
 * test of the allowed names reads the client mode settled just before it. No certificate file is
 * opened here; paths are only joined and PEM text is copied unread.
 */
#include "lib/web/tls_settings.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "base/quote.h"
#include "lib/web/config.h"
#include "lib/web/tls_names.h"

namespace web {
namespace {

// Joins text only: "tls/a.pem" under "/etc/web" gives "/etc/web/tls/a.pem", and a directory ending
// in '/' gets no second one. An empty path must stay empty, since TlsSettings reads that as no
// file; joined, it would name the directory itself.
std::string resolvePath(const std::string& path, std::string_view directory) {
  if (path.empty() || path.front() == '/' || directory.empty()) return path;
  std::string out(directory);
  if (out.back() != '/') out += '/';
  return out + path;
}

// One of the two ways to give a PEM text: a file (`fileKey`) or inline
// (`inlineKey`). None when neither is given; an empty value counts as none.
struct Source {
  const char* fileKey;
  const char* inlineKey;
  // Both pointers borrow from the section passed to resolve, so a Source must not outlive it.
  const std::string* file;
  const std::string* pem;
  bool given() const { return !file->empty() || !pem->empty(); }
  // "cert_file" or "cert", whichever is given.
  const char* key() const { return file->empty() ? inlineKey : fileKey; }
  // "cert_file (or cert)", for what is missing.
  std::string either() const { return fmt::format("{} (or {})", fileKey, inlineKey); }
};

base::Result<TlsSettings> resolve(const TlsServerConfig& c, std::string_view directory) {
  TlsSettings t;
  Source cert{"cert_file", "cert", &c.CertFile, &c.Cert};
  Source key{"key_file", "key", &c.KeyFile, &c.Key};
  Source ca{"client_ca_file", "client_ca", &c.ClientCaFile, &c.ClientCa};
  // Runs before anything calls key(), which names the file key whenever a file is set and so is
  // exact only while at most one of the two is filled.
  for (const Source& s : {cert, key, ca}) {
    if (!s.file->empty() && !s.pem->empty()) {
      return {{},
              base::Error(fmt::format("{} {} and inline {} are both set; give one of them",
                                      s.fileKey, base::Quote(*s.file), s.inlineKey))};
    }
  }
  if (!cert.given() || !key.given()) {
    if (cert.given()) {
      return {{},
              base::Error(fmt::format("{} is set but {} is missing", cert.key(), key.either()))};
    }
    if (key.given()) {
      return {{},
              base::Error(fmt::format("{} is set but {} is missing", key.key(), cert.either()))};
    }
    // Neither is given here. A section holding only min_version ends up at this error, since one
    // key is enough to turn TLS on.
    return {{}, base::Error("cert_file (or cert) and key_file (or key) are missing")};
  }
  t.certFile = resolvePath(c.CertFile, directory);
  t.keyFile = resolvePath(c.KeyFile, directory);
  t.clientCaFile = resolvePath(c.ClientCaFile, directory);
  t.certPem = c.Cert;
  t.keyPem = c.Key;
  t.clientCaPem = c.ClientCa;

  if (c.ClientAuthType.empty()) {
    // A client CA alone asks for verified client certificates: safer than
    // the other exporters, which then ask for none.
    t.clientAuth = ca.given() ? ClientAuth::RequireAndVerify : ClientAuth::None;
  } else if (std::optional<ClientAuth> auth = ClientAuthNamed(c.ClientAuthType)) {
    t.clientAuth = *auth;
  } else {
    return {{},
            base::Error(fmt::format("client_auth_type {} is not one of {}",
                                    base::Quote(c.ClientAuthType), ClientAuthNames()))};
  }
  // The default chosen above cannot trip this, because a given CA makes it RequireAndVerify; only
  // a written type that maps to None does.
  if (t.clientAuth == ClientAuth::None && ca.given()) {
    return {{},
            base::Error(fmt::format("{} is set but client_auth_type NoClientCert asks for "
                                    "no client certificate",
                                    ca.key()))};
  }

  for (const std::string& san : c.ClientAllowedSans) {
    if (san.empty()) return {{}, base::Error("client_allowed_sans has an empty entry")};
  }
  // Only the modes that always ask for a certificate leave a name to check:
  // with the others a client without one would pass the list unchecked.
  if (!c.ClientAllowedSans.empty() && t.clientAuth != ClientAuth::RequireAndVerify &&
      t.clientAuth != ClientAuth::RequireAny) {
    // An empty type gets here only without a client CA. With one, the mode is already
    // RequireAndVerify, so a CA and a list of names are enough together.
    return {{},
            base::Error(fmt::format(
                "client_allowed_sans needs client_auth_type RequireAndVerifyClientCert or "
                "RequireAnyClientCert, not {}, which lets a client in without a certificate",
                c.ClientAuthType.empty() ? "NoClientCert (the default)" : c.ClientAuthType))};
  }
  t.clientAllowedSans = c.ClientAllowedSans;

  for (auto [key, text, out] : {std::tuple{"min_version", &c.MinVersion, &t.minVersion},
                                std::tuple{"max_version", &c.MaxVersion, &t.maxVersion}}) {
    // The setting keeps its default from TlsSettings, and no warning is raised.
    if (text->empty()) continue;
    std::optional<TlsVersion> version = TlsVersionNamed(*text);
    if (!version) {
      return {{},
              base::Error(fmt::format("{} {} is not one of {}", key, base::Quote(*text),
                                      TlsVersionNames()))};
    }
    *out = *version;
    // Relies on TlsVersion being declared oldest first. Old versions are accepted with a warning
    // for each key, so a range of Tls10 to Tls11 gives two.
    if (*version < TlsVersion::Tls12) {
      t.warnings.push_back(
          fmt::format("tls_server_config: {} {} is deprecated: TLS 1.0 and 1.1 are broken, and the "
                      "system's OpenSSL policy may refuse their handshakes anyway",
                      key, *text));
    }
  }
  // Compared once both bounds are settled, because a written bound can clash with the other's
  // default: a max_version of Tls11 alone fails against the default minimum Tls12. Equal bounds
  // pass and pin one version.
  if (t.minVersion > t.maxVersion) {
    return {{},
            base::Error(fmt::format("min_version {} is above max_version {}",
                                    c.MinVersion.empty() ? "TLS12 (the default)" : c.MinVersion,
                                    c.MaxVersion.empty() ? "TLS13 (the default)" : c.MaxVersion))};
  }

  for (const std::string& suite : c.CipherSuites) {
    std::optional<std::string_view> name = CipherSuiteNamed(suite);
    if (!name) return {{}, base::Error(fmt::format("unknown cipher suite {}", base::Quote(suite)))};
    // Skipped before the separator is added, or a TLS 1.3 suite would leave a stray ':'. A list of
    // nothing but such suites leaves cipherList empty, which keeps OpenSSL's defaults.
    if (name->empty()) continue;
    if (!t.cipherList.empty()) t.cipherList += ':';
    t.cipherList += *name;
  }
  for (const std::string& curve : c.CurvePreferences) {
    std::optional<std::string_view> name = CurveNamed(curve);
    if (!name) {
      return {{},
              base::Error(
                  fmt::format("unknown curve {} (known: {})", base::Quote(curve), CurveNames()))};
    }
    // The operator's order is kept and duplicates are not removed.
    if (!t.groupList.empty()) t.groupList += ':';
    t.groupList += *name;
  }
  t.preferServerCiphers = c.PreferServerCipherSuites;
  return {std::move(t), {}};
}

}  // namespace

base::Result<std::optional<TlsSettings>> ResolveTls(const TlsServerConfig& c,
                                                    std::string_view directory) {
  // prefer_server_cipher_suites alone turns nothing on: it only shapes TLS.
  TlsServerConfig bare = c;
  // Reset on the copy only; resolve gets the original, with the flag as written.
  bare.PreferServerCipherSuites = TlsServerConfig{}.PreferServerCipherSuites;
  // No value and no error: a caller must look at the value too, as err alone does not tell plain
  // HTTP from TLS.
  if (bare == TlsServerConfig{}) return {};
  base::Result<TlsSettings> tls = resolve(c, directory);
  if (tls.err) return {{}, tls.err};
  return {std::move(tls.value), {}};
}

}  // namespace web
