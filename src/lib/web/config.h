// The web configuration file that exporters of this ecosystem share: TLS for
// the listening port, basic-auth users, extra response headers and a request
// rate limit for the whole server. Decoded
// strictly (an unknown key is an error naming it), then checked as a whole and
// resolved into what the server applies. Each section is checked by its own
// unit (tls_settings, headers, users); a refusal starts with the section's key.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "lib/web/tls_settings.h"

namespace web {

// The file's records, key for key.
struct TlsServerConfig {
  std::string CertFile;
  std::string KeyFile;
  // Inline PEM in place of the files.
  std::string Cert;
  std::string Key;
  std::string ClientCa;
  std::string ClientAuthType;
  std::string ClientCaFile;
  std::vector<std::string> ClientAllowedSans;
  std::string MinVersion;
  std::string MaxVersion;
  std::vector<std::string> CipherSuites;
  std::vector<std::string> CurvePreferences;
  // On by default, as in the other exporters' files.
  bool PreferServerCipherSuites = true;
  bool operator==(const TlsServerConfig&) const = default;
};

struct HttpServerConfig {
  std::map<std::string, std::string> Headers;
  // Taken so that a file shared with other exporters still loads; this server
  // speaks HTTP/1.1 only, so the value changes nothing.
  bool Http2 = true;
  bool operator==(const HttpServerConfig&) const = default;
};

// The whole web server's request rate limit: one request per interval on
// average, up to `burst` at once. A zero interval (the default) switches it off.
struct RateLimitConfig {
  int64_t Interval = 0;  // nanoseconds
  int64_t Burst = 0;
  bool operator==(const RateLimitConfig&) const = default;
};

struct Config {
  TlsServerConfig TlsServer;
  HttpServerConfig HttpServer;
  RateLimitConfig RateLimit;
  std::map<std::string, std::string> BasicAuthUsers;  // user name to bcrypt hash
  bool operator==(const Config&) const = default;
};

// Strict YAML decoding of the file's text; the error is the decoder's
// ("yaml: ..."). An empty text leaves `target` as it is.
base::Error DecodeConfig(std::string_view text, Config& target);

// What the server applies.
struct Settings {
  std::optional<TlsSettings> tls;  // none: plain HTTP
  // Extra response headers, names in their usual spelling.
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> users;  // none: no authentication
  RateLimitConfig rateLimit;                 // a zero interval: no limit
  bool operator==(const Settings&) const = default;
};

// Checks a decoded record and resolves it: relative file names are taken
// from `directory` (the web configuration file's folder), names as operators
// write them are mapped to OpenSSL's. The error names the key and the problem.
base::Result<Settings> Resolve(const Config& config, std::string_view directory);

// Decoding and resolving, for the text of a file in `directory`.
base::Result<Settings> ParseConfig(std::string_view text, std::string_view directory);

// Reads a web configuration file (a regular file, never waited on) and parses
// it. The error does not name the file: the caller does.
base::Result<Settings> ReadConfig(const std::string& path);

// The folder that a file's relative names are taken from: `path` up to its
// last slash, with it ("" for a bare name).
std::string_view FolderOf(std::string_view path);

// True for a text without a single setting: empty, or blanks, comments and
// document markers only, as a file truncated or not yet written is.
bool HoldsNoSetting(std::string_view text);

}  // namespace web
