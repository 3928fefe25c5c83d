// The web configuration file that exporters of this ecosystem share: TLS for
// the listening port, basic-auth users and extra response headers. Decoded
// strictly (an unknown key is an error naming it), then checked as a whole and
// resolved into what the server applies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace web {

// The file's records, key for key.
struct TlsServerConfig {
  std::string CertFile;
  std::string KeyFile;
  std::string ClientAuthType;
  std::string ClientCaFile;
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

struct Config {
  TlsServerConfig TlsServer;
  HttpServerConfig HttpServer;
  std::map<std::string, std::string> BasicAuthUsers;  // user name to bcrypt hash
  bool operator==(const Config&) const = default;
};

// Strict YAML decoding of the file's text; the error is the decoder's
// ("yaml: ..."). An empty text leaves `target` as it is.
base::Error DecodeConfig(std::string_view text, Config& target);

enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };
enum class TlsVersion { Tls12, Tls13 };

struct TlsSettings {
  std::string certFile;      // resolved against the web configuration file's folder
  std::string keyFile;       // likewise
  std::string clientCaFile;  // likewise; empty when none
  ClientAuth clientAuth = ClientAuth::None;
  TlsVersion minVersion = TlsVersion::Tls12;
  TlsVersion maxVersion = TlsVersion::Tls13;
  // OpenSSL's names joined by ':' (TLS 1.2 cipher list, groups list); empty
  // keeps OpenSSL's defaults.
  std::string cipherList;
  std::string groupList;
  bool preferServerCiphers = true;
  bool operator==(const TlsSettings&) const = default;
};

// What the server applies.
struct Settings {
  std::optional<TlsSettings> tls;  // none: plain HTTP
  // Extra response headers, names in their usual spelling.
  std::vector<std::pair<std::string, std::string>> headers;
  std::map<std::string, std::string> users;  // none: no authentication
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

// True for a bcrypt hash that crypt(3) takes: $2a$, $2b$ or $2y$, a cost of
// 04 to 31, then 53 characters of salt and digest.
bool IsBcryptHash(std::string_view hash);

// The cost of a hash that IsBcryptHash takes: bcrypt runs 2^cost rounds.
int BcryptCost(std::string_view hash);

// The highest cost that a file's hash may have. Each step doubles the time
// of a check, and checks that the cache cannot answer run one at a time: on
// a current core cost 10 (the usual) takes about 60 ms, 18 about 15 s and 31
// more than a day. Files of the exporters' ecosystem use up to 18.
inline constexpr int kMaxBcryptCost = 18;

}  // namespace web
