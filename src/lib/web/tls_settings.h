// What the web configuration's TLS section resolves to: the files, versions,
// OpenSSL's names of ciphers and groups, and how client certificates are
// asked for, ready for the server's TLS context.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace web {

struct TlsServerConfig;  // the section as the file writes it (config.h)

enum class ClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };
// In order, oldest first.
enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

struct TlsSettings {
  std::string certFile;      // resolved against the web configuration file's folder
  std::string keyFile;       // likewise
  std::string clientCaFile;  // likewise; empty when none
  // Inline PEM in place of the files above; empty when the file is used.
  std::string certPem;
  std::string keyPem;
  std::string clientCaPem;
  // Verifying modes without a client CA of their own verify client
  // certificates against the system's default trust store.
  ClientAuth clientAuth = ClientAuth::None;
  // A client certificate must carry one of these among its DNS, email, IP
  // or URI subject alternative names (exactly); empty: no such check.
  std::vector<std::string> clientAllowedSans;
  TlsVersion minVersion = TlsVersion::Tls12;
  TlsVersion maxVersion = TlsVersion::Tls13;
  // OpenSSL's names joined by ':' (TLS 1.2 cipher list, groups list); empty
  // keeps OpenSSL's defaults.
  std::string cipherList;
  std::string groupList;
  bool preferServerCiphers = true;
  // What the operator should know about settings that are taken but unwise
  // (deprecated protocol versions), for the log at load.
  std::vector<std::string> warnings;
  bool operator==(const TlsSettings&) const = default;
};

// Checks the TLS section and resolves it: relative file names are taken from
// `directory` (the web configuration file's folder), names as operators write
// them are mapped to OpenSSL's. None for a section that turns nothing on
// (plain HTTP). The error names the key and the problem, without the
// section's name.
base::Result<std::optional<TlsSettings>> ResolveTls(const TlsServerConfig& c,
                                                    std::string_view directory);

}  // namespace web
