// Feeds arbitrary bytes to the web configuration's decoder and checks, and
// to the Authorization header's reader. Besides crashes and sanitizer reports
// it checks their promises: a decoding error begins "yaml: " and, unless it
// lists mismatches, leaves the record as it was; settings that pass the
// checks are whole (both TLS files, absolute where the folder is, versions in
// order, only the allowed headers with values safe to send, bcrypt hashes);
// credentials never have a colon in the user name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "lib/web/basic_auth.h"
#include "lib/web/config.h"
#include "lib/web/users.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkSettings(const web::Settings& s) {
  if (s.tls) {
    check(s.tls->certFile.starts_with("/") && s.tls->keyFile.starts_with("/"));
    check(s.tls->minVersion <= s.tls->maxVersion);
    bool verifies = s.tls->clientAuth == web::ClientAuth::VerifyIfGiven ||
                    s.tls->clientAuth == web::ClientAuth::RequireAndVerify;
    check(!verifies || !s.tls->clientCaFile.empty());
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
