// The names that operators write in the TLS section, as the files of the
// exporters' ecosystem spell them, and what each stands for. Names match
// exactly, case included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/web/tls_settings.h"

namespace web {

// None for a name that the table does not hold.
std::optional<ClientAuth> ClientAuthNamed(std::string_view name);
std::optional<TlsVersion> TlsVersionNamed(std::string_view name);
// OpenSSL's name of a cipher suite given by its IANA name; empty for a TLS 1.3
// suite, which is taken but changes nothing: TLS 1.3 always offers its own.
std::optional<std::string_view> CipherSuiteNamed(std::string_view name);
// OpenSSL's name of a curve (a group).
std::optional<std::string_view> CurveNamed(std::string_view name);

// The names a refusal offers, as "A, B or C", without older spellings.
std::string ClientAuthNames();
std::string TlsVersionNames();
std::string CurveNames();

}  // namespace web
