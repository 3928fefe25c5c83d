#include "lib/web/tls_settings.h"

#include <fmt/format.h>

#include <tuple>
#include <utility>

#include "base/quote.h"
#include "lib/web/config.h"
#include "lib/web/tls_names.h"

namespace web {
namespace {

std::string resolvePath(const std::string& path, std::string_view directory) {
  if (path.empty() || path.front() == '/' || directory.empty()) return path;
  std::string out(directory);
  if (out.back() != '/') out += '/';
  return out + path;
}

base::Result<TlsSettings> resolve(const TlsServerConfig& c, std::string_view directory) {
  TlsSettings t;
  if (c.CertFile.empty() || c.KeyFile.empty()) {
    if (!c.CertFile.empty()) return {{}, base::Error("cert_file is set but key_file is missing")};
    if (!c.KeyFile.empty()) return {{}, base::Error("key_file is set but cert_file is missing")};
    return {{}, base::Error("cert_file and key_file are missing")};
  }
  t.certFile = resolvePath(c.CertFile, directory);
  t.keyFile = resolvePath(c.KeyFile, directory);
  t.clientCaFile = resolvePath(c.ClientCaFile, directory);

  if (c.ClientAuthType.empty()) {
    // A client CA alone asks for verified client certificates, as the other
    // exporters read it.
    t.clientAuth = c.ClientCaFile.empty() ? ClientAuth::None : ClientAuth::RequireAndVerify;
  } else if (std::optional<ClientAuth> auth = ClientAuthNamed(c.ClientAuthType)) {
    t.clientAuth = *auth;
  } else {
    return {{},
            base::Error(fmt::format("client_auth_type {} is not one of {}",
                                    base::Quote(c.ClientAuthType), ClientAuthNames()))};
  }
  bool verifies =
      t.clientAuth == ClientAuth::VerifyIfGiven || t.clientAuth == ClientAuth::RequireAndVerify;
  if (verifies && c.ClientCaFile.empty()) {
    return {{},
            base::Error(fmt::format("client_auth_type {} needs client_ca_file, the CA that signs "
                                    "client certificates",
                                    c.ClientAuthType))};
  }
  if (t.clientAuth == ClientAuth::None && !c.ClientCaFile.empty()) {
    return {{},
            base::Error("client_ca_file is set but client_auth_type NoClientCert asks for "
                        "no client certificate")};
  }

  for (auto [key, text, out] : {std::tuple{"min_version", &c.MinVersion, &t.minVersion},
                                std::tuple{"max_version", &c.MaxVersion, &t.maxVersion}}) {
    if (text->empty()) continue;
    std::optional<TlsVersion> version = TlsVersionNamed(*text);
    if (!version) {
      return {{},
              base::Error(fmt::format("{} {} is not one of {}", key, base::Quote(*text),
                                      TlsVersionNames()))};
    }
    *out = *version;
  }
  if (t.minVersion > t.maxVersion) {
    return {{},
            base::Error(
                fmt::format("min_version {} is above max_version {}", c.MinVersion, c.MaxVersion))};
  }

  for (const std::string& suite : c.CipherSuites) {
    std::optional<std::string_view> name = CipherSuiteNamed(suite);
    if (!name) return {{}, base::Error(fmt::format("unknown cipher suite {}", base::Quote(suite)))};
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
  bare.PreferServerCipherSuites = TlsServerConfig{}.PreferServerCipherSuites;
  if (bare == TlsServerConfig{}) return {};
  base::Result<TlsSettings> tls = resolve(c, directory);
  if (tls.err) return {{}, tls.err};
  return {std::move(tls.value), {}};
}

}  // namespace web
