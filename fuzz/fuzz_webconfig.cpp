// Feeds arbitrary bytes to the web configuration's decoder and checks, and
// to the Authorization header's reader. Besides crashes and sanitizer reports
// it checks their promises: a decoding error begins "yaml: " and, unless it
// lists mismatches, leaves the record as it was; settings that pass the
// checks are whole (certificate and key each from one place, files absolute
// where the folder is, a client CA only with a mode that asks for one,
// versions in order, only the allowed headers with values safe to send,
// bcrypt hashes);
// credentials never have a colon in the user name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/web/basic_auth.h"
#include "lib/web/config.h"
#include "lib/web/users.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A PEM text given one way only, a file by an absolute path or inline; or,
// where it may be missing, not at all.
void checkSource(const std::string& file, const std::string& pem, bool required) {
  check(file.empty() || pem.empty());
  check(file.empty() || file.starts_with("/"));
  if (required) check(!file.empty() || !pem.empty());
}

void checkSettings(const web::Settings& s) {
  if (s.tls) {
    const web::TlsSettings& t = *s.tls;
    checkSource(t.certFile, t.certPem, true);
    checkSource(t.keyFile, t.keyPem, true);
    // Verifying modes without a client CA verify against the system's trust
    // store; a client CA is never given without a mode that asks for one.
    checkSource(t.clientCaFile, t.clientCaPem, false);
    check(t.clientAuth != web::ClientAuth::None ||
          (t.clientCaFile.empty() && t.clientCaPem.empty()));
    check(t.clientAllowedSans.empty() || t.clientAuth == web::ClientAuth::RequireAndVerify ||
          t.clientAuth == web::ClientAuth::RequireAny);
    check(t.minVersion <= t.maxVersion);
  }
  for (const auto& [name, value] : s.headers) {
    check(name == "Strict-Transport-Security" || name == "Content-Security-Policy" ||
          name == "X-Frame-Options" || name == "X-Content-Type-Options" ||
          name == "X-XSS-Protection");
    for (char c : value) check(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
  }
  for (const auto& [user, hash] : s.users) {
    check(user.find(':') == std::string::npos);
    check(web::IsBcryptHash(hash));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  web::Config record;
  record.BasicAuthUsers["before"] = "x";
  const web::Config before = record;
  if (base::Error err = web::DecodeConfig(text, record)) {
    check(err.message().starts_with("yaml: "));
    if (!err.message().starts_with("yaml: unmarshal errors:\n  line ")) check(record == before);
  }

  base::Result<web::Settings> s = web::ParseConfig(text, "/etc/web");
  if (s.err) {
    check(!s.err.message().empty());
  } else {
    checkSettings(s.value);
  }

  std::optional<web::Credentials> c = web::ParseBasicAuthorization(text);
  if (c) check(c->user.find(':') == std::string::npos);
  return 0;
}
