/*
 * Turns the text of a web configuration file into the settings a server applies, in two stages.
 * Static schemas map YAML keys to record fields and drive the decoding; Resolve then checks the
 * decoded record section by section and builds the result. ReadConfig chains it all: it reads the
 * file, derives the folder for relative names from its path, and passes both to ParseConfig. The
 * first error ends the chain and comes back with empty settings.
 */
#include "lib/web/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "lib/web/headers.h"
#include "lib/web/read_file.h"
#include "lib/web/users.h"
#include "lib/yaml/decode.h"
#include "lib/yaml/schema.h"

namespace web {
namespace {

// Built on the first call and shared from then on; C++ makes that initialization thread-safe, so
// callers need no lock.
const yaml::Schema& tlsSchema() {
  static const yaml::Schema s =
      yaml::Schema::Of<TlsServerConfig>("web.TLSServerConfig")
          .Text("cert_file", &TlsServerConfig::CertFile)
          .Text("key_file", &TlsServerConfig::KeyFile)
          .Text("cert", &TlsServerConfig::Cert)
          .Text("key", &TlsServerConfig::Key)
          .Text("client_ca", &TlsServerConfig::ClientCa)
          .Text("client_auth_type", &TlsServerConfig::ClientAuthType)
          .Text("client_ca_file", &TlsServerConfig::ClientCaFile)
          .TextList("client_allowed_sans", &TlsServerConfig::ClientAllowedSans)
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

// Zero passes, since a zero interval means no limit. An empty Error stands for success.
base::Error notNegative(int64_t value) {
  if (value < 0) return base::Error("must not be negative");
  return {};
}

// Only the interval is range-checked while decoding; a negative burst gets through here and is
// refused in Resolve.
const yaml::Schema& rateLimitSchema() {
  static const yaml::Schema s = yaml::Schema::Of<RateLimitConfig>("web.RateLimitConfig")
                                    .Duration("interval", &RateLimitConfig::Interval, notNegative)
                                    .Integer("burst", &RateLimitConfig::Burst)
                                    .Strict();
  return s;
}

const yaml::Schema& configSchema() {
  static const yaml::Schema s = yaml::Schema::Of<Config>("web.Config")
                                    .Record("tls_server_config", &Config::TlsServer, tlsSchema())
                                    .Record("http_server_config", &Config::HttpServer, httpSchema())
                                    .TextMap("basic_auth_users", &Config::BasicAuthUsers)
                                    .Record("rate_limit", &Config::RateLimit, rateLimitSchema())
                                    .Strict();
  return s;
}

}  // namespace

base::Error DecodeConfig(std::string_view text, Config& target) {
  return yaml::Decode(text, configSchema(), target);
}

// Sections are checked in a fixed order (TLS, headers, users, rate limit), so a file with several
// mistakes reports just the first. The Http2 value is not carried into the settings.
base::Result<Settings> Resolve(const Config& config, std::string_view directory) {
  Settings s;
  base::Result<std::optional<TlsSettings>> tls = ResolveTls(config.TlsServer, directory);
  if (tls.err) return {{}, base::Wrap("tls_server_config: ", tls.err)};
  s.tls = std::move(tls.value);
  base::Result<std::vector<std::pair<std::string, std::string>>> headers =
      ResolveHeaders(config.HttpServer.Headers);
  if (headers.err) return {{}, base::Wrap("http_server_config: ", headers.err)};
  s.headers = std::move(headers.value);
  if (base::Error err = CheckUsers(config.BasicAuthUsers)) {
    return {{}, base::Wrap("basic_auth_users: ", err)};
  }
  s.users = config.BasicAuthUsers;
  if (config.RateLimit.Burst < 0) {
    return {{},
            base::Error(
                fmt::format("rate_limit: burst {} must not be negative", config.RateLimit.Burst))};
  }
  s.rateLimit = config.RateLimit;
  return {std::move(s), {}};
}

// The record starts from its defaults, so keys absent from the text keep them. Decoding errors
// pass through without a section prefix.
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

// "/etc/web.yml" gives "/etc/" and "/web.yml" gives "/". The result is a view into `path`, so it
// must not outlive that text.
std::string_view FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

bool HoldsNoSetting(std::string_view text) {
  while (!text.empty()) {
    // A last line without a newline makes find return npos; the clamp here and the one on `end +
    // 1` keep both cuts within the text.
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    // YAML's markers of a document's start and end hold nothing either.
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    // The trimmed line must equal a marker whole: "  ---\r" is cut to "---" and skipped, while
    // "--- a: 1" counts as a setting.
    if (line != "---" && line != "...") return false;
  }
  return true;
}

}  // namespace web
