#include "lib/web/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/quote.h"
#include "lib/web/read_file.h"
#include "lib/yaml/decode.h"
#include "lib/yaml/schema.h"

namespace web {
namespace {

const yaml::Schema& tlsSchema() {
  static const yaml::Schema s =
      yaml::Schema::Of<TlsServerConfig>("web.TLSServerConfig")
          .Text("cert_file", &TlsServerConfig::CertFile)
          .Text("key_file", &TlsServerConfig::KeyFile)
          .Text("client_auth_type", &TlsServerConfig::ClientAuthType)
          .Text("client_ca_file", &TlsServerConfig::ClientCaFile)
          .Text("min_version", &TlsServerConfig::MinVersion)
          .Text("max_version", &TlsServerConfig::MaxVersion)
          .TextList("cipher_suites", &TlsServerConfig::CipherSuites)
          .TextList("curve_preferences", &TlsServerConfig::CurvePreferences)
          .Boolean("prefer_server_cipher_suites", &TlsServerConfig::PreferServerCipherSuites)
          .Strict();
  return s;
}

const yaml::Schema& httpSchema() {
  static const yaml::Schema s = yaml::Schema::Of<HttpServerConfig>("web.HTTPServerConfig")
                                    .TextMap("headers", &HttpServerConfig::Headers)
                                    .Boolean("http2", &HttpServerConfig::Http2)
                                    .Strict();
  return s;
}

const yaml::Schema& configSchema() {
  static const yaml::Schema s = yaml::Schema::Of<Config>("web.Config")
                                    .Record("tls_server_config", &Config::TlsServer, tlsSchema())
                                    .Record("http_server_config", &Config::HttpServer, httpSchema())
                                    .TextMap("basic_auth_users", &Config::BasicAuthUsers)
                                    .Strict();
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

template <class T>
struct Name {
  std::string_view name;
  T value;
};

constexpr std::array<Name<ClientAuth>, 6> kClientAuths{{
    {"NoClientCert", ClientAuth::None},
    {"RequestClientCert", ClientAuth::Request},
    {"RequireAnyClientCert", ClientAuth::RequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
    // The older spelling of RequireAnyClientCert, still found in files.
    {"RequireClientCert", ClientAuth::RequireAny},
}};

constexpr std::array<Name<TlsVersion>, 2> kVersions{{
    {"TLS12", TlsVersion::Tls12},
    {"TLS13", TlsVersion::Tls13},
}};

// TLS 1.2 suites by their IANA names (as operators write them) and OpenSSL's.
// An empty OpenSSL name is a TLS 1.3 suite: accepted, but, as in the other
// exporters, TLS 1.3 always offers its own suites.
constexpr std::array<Name<std::string_view>, 28> kCipherSuites{{
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    // Shorter spellings of the two above, found in older files.
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA"},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA"},
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
    {"TLS_AES_128_CCM_SHA256", ""},
}};

constexpr std::array<Name<std::string_view>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

// The headers that the file may add, and the values each one allows (none
// listed: any value).
struct HeaderRule {
  std::string_view name;
  std::array<std::string_view, 2> values;
};
constexpr std::array<HeaderRule, 5> kHeaders{{
    {"Strict-Transport-Security", {}},
    {"Content-Security-Policy", {}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-XSS-Protection", {}},
}};

template <class T, size_t N>
const Name<T>* find(const std::array<Name<T>, N>& table, std::string_view name) {
  for (const Name<T>& n : table) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

// "A, B or C" from a table's names, skipping alternative spellings.
template <class T, size_t N>
std::string names(const std::array<Name<T>, N>& table, size_t count = N) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += i + 1 == count ? " or " : ", ";
    out += table[i].name;
  }
  return out;
}

std::string resolvePath(const std::string& path, std::string_view directory) {
  if (path.empty() || path.front() == '/' || directory.empty()) return path;
  std::string out(directory);
  if (out.back() != '/') out += '/';
  return out + path;
}

base::Error tlsError(std::string_view text) {
  return base::Error("tls_server_config: " + std::string(text));
}

base::Result<TlsSettings> resolveTls(const TlsServerConfig& c, std::string_view directory) {
  TlsSettings t;
  if (c.CertFile.empty() || c.KeyFile.empty()) {
    if (!c.CertFile.empty()) return {{}, tlsError("cert_file is set but key_file is missing")};
    if (!c.KeyFile.empty()) return {{}, tlsError("key_file is set but cert_file is missing")};
    return {{}, tlsError("cert_file and key_file are missing")};
  }
  t.certFile = resolvePath(c.CertFile, directory);
  t.keyFile = resolvePath(c.KeyFile, directory);
  t.clientCaFile = resolvePath(c.ClientCaFile, directory);

  if (c.ClientAuthType.empty()) {
    // A client CA alone asks for verified client certificates, as the other
    // exporters read it.
    t.clientAuth = c.ClientCaFile.empty() ? ClientAuth::None : ClientAuth::RequireAndVerify;
  } else if (const auto* n = find(kClientAuths, c.ClientAuthType)) {
    t.clientAuth = n->value;
  } else {
    return {{},
            tlsError(fmt::format("client_auth_type {} is not one of {}",
                                 base::Quote(c.ClientAuthType), names(kClientAuths, 5)))};
  }
  bool verifies =
      t.clientAuth == ClientAuth::VerifyIfGiven || t.clientAuth == ClientAuth::RequireAndVerify;
  if (verifies && c.ClientCaFile.empty()) {
    return {{},
            tlsError(fmt::format("client_auth_type {} needs client_ca_file, the CA that signs "
                                 "client certificates",
                                 c.ClientAuthType))};
  }
  if (t.clientAuth == ClientAuth::None && !c.ClientCaFile.empty()) {
    return {{},
            tlsError("client_ca_file is set but client_auth_type NoClientCert asks for "
                     "no client certificate")};
  }

  for (auto [key, text, out] : {std::tuple{"min_version", &c.MinVersion, &t.minVersion},
                                std::tuple{"max_version", &c.MaxVersion, &t.maxVersion}}) {
    if (text->empty()) continue;
    const auto* n = find(kVersions, *text);
    if (!n) {
      return {{},
              tlsError(fmt::format("{} {} is not one of {}", key, base::Quote(*text),
                                   names(kVersions)))};
    }
    *out = n->value;
  }
  if (t.minVersion > t.maxVersion) {
    return {{},
            tlsError(
                fmt::format("min_version {} is above max_version {}", c.MinVersion, c.MaxVersion))};
  }

  for (const std::string& suite : c.CipherSuites) {
    const auto* n = find(kCipherSuites, suite);
    if (!n) return {{}, tlsError(fmt::format("unknown cipher suite {}", base::Quote(suite)))};
    if (n->value.empty()) continue;
    if (!t.cipherList.empty()) t.cipherList += ':';
    t.cipherList += n->value;
  }
  for (const std::string& curve : c.CurvePreferences) {
    const auto* n = find(kCurves, curve);
    if (!n) {
      return {{},
              tlsError(
                  fmt::format("unknown curve {} (known: {})", base::Quote(curve), names(kCurves)))};
    }
    if (!t.groupList.empty()) t.groupList += ':';
    t.groupList += n->value;
  }
  t.preferServerCiphers = c.PreferServerCipherSuites;
  return {std::move(t), {}};
}

// Text that goes out as a header field value as it stands: no control
// character but the tab.
bool fieldValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto u = static_cast<unsigned char>(ch);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

base::Error resolveHeaders(const HttpServerConfig& c,
                           std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& header : c.Headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    const HeaderRule* rule = nullptr;
    for (const HeaderRule& r : kHeaders) {
      if (equalFold(r.name, name)) rule = &r;
    }
    if (!rule) {
      std::string known;
      for (const HeaderRule& r : kHeaders)
        known += (known.empty() ? "" : ", ") + std::string(r.name);
      return base::Error(fmt::format("http_server_config: header {} cannot be set (only {})",
                                     base::Quote(name), known));
    }
    for (const auto& [seen, _] : out) {
      if (seen == rule->name) {
        return base::Error(fmt::format("http_server_config: header {} is given twice", seen));
      }
    }
    if (!fieldValue(value)) {
      return base::Error(fmt::format("http_server_config: header {} has a control character: {}",
                                     rule->name, base::Quote(value)));
    }
    if (!rule->values[0].empty() &&
        std::none_of(rule->values.begin(), rule->values.end(),
                     [&](std::string_view v) { return !v.empty() && equalFold(v, value); })) {
      std::string allowed(rule->values[0]);
      if (!rule->values[1].empty()) allowed += " or " + std::string(rule->values[1]);
      return base::Error(fmt::format("http_server_config: header {} must be {}, not {}", rule->name,
                                     allowed, base::Quote(value)));
    }
    out.emplace_back(rule->name, value);
  }
  return {};
}

base::Error checkUsers(const std::map<std::string, std::string>& users) {
  for (const auto& [user, hash] : users) {
    // Basic authentication ends the user name at the first colon.
    if (user.find(':') != std::string::npos) {
      return base::Error(fmt::format(
          "basic_auth_users: user name {} has a colon, which basic authentication cannot carry",
          base::Quote(user)));
    }
    if (!IsBcryptHash(hash)) {
      return base::Error(fmt::format(
          "basic_auth_users: the hash of user {} is not a bcrypt hash ($2a$, $2b$ or $2y$)",
          base::Quote(user)));
    }
    if (int cost = BcryptCost(hash); cost > kMaxBcryptCost) {
      return base::Error(
          fmt::format("basic_auth_users: the hash of user {} has cost {}, above {}, the highest "
                      "cost taken (each step doubles the time of a check)",
                      base::Quote(user), cost, kMaxBcryptCost));
    }
  }
  return {};
}

}  // namespace

base::Error DecodeConfig(std::string_view text, Config& target) {
  return yaml::Decode(text, configSchema(), target);
}

bool IsBcryptHash(std::string_view hash) {
  static constexpr std::string_view kAlphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  int cost = BcryptCost(hash);
  if (cost < 4 || cost > 31) return false;
  return hash.substr(7).find_first_not_of(kAlphabet) == std::string_view::npos;
}

int BcryptCost(std::string_view hash) {
  if (hash.size() < 7 || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
      !std::isdigit(static_cast<unsigned char>(hash[5]))) {
    return 0;
  }
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

base::Result<Settings> Resolve(const Config& config, std::string_view directory) {
  Settings s;
  // prefer_server_cipher_suites alone turns nothing on: it only shapes TLS.
  TlsServerConfig bare = config.TlsServer;
  bare.PreferServerCipherSuites = TlsServerConfig{}.PreferServerCipherSuites;
  if (!(bare == TlsServerConfig{})) {
    base::Result<TlsSettings> tls = resolveTls(config.TlsServer, directory);
    if (tls.err) return {{}, tls.err};
    s.tls = std::move(tls.value);
  }
  if (base::Error err = resolveHeaders(config.HttpServer, s.headers)) return {{}, err};
  if (base::Error err = checkUsers(config.BasicAuthUsers)) return {{}, err};
  s.users = config.BasicAuthUsers;
  return {std::move(s), {}};
}

base::Result<Settings> ParseConfig(std::string_view text, std::string_view directory) {
  Config c;
  if (base::Error err = DecodeConfig(text, c)) return {{}, err};
  return Resolve(c, directory);
}

base::Result<Settings> ReadConfig(const std::string& path) {
  base::Result<std::string> text = ReadSmallFile(path, yaml::kMaxInputBytes);
  if (text.err) return {{}, text.err};
  return ParseConfig(text.value, FolderOf(path));
}

std::string_view FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

bool HoldsNoSetting(std::string_view text) {
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // YAML's markers of a document's start and end hold nothing either.
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (line != "---" && line != "...") return false;
  }
  return true;
}

}  // namespace web
