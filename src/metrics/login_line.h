// What one journal line says about a login: whether the counting rules count
// it (as counters.h does), and, where the line is one of sshd's own
// authentication lines, the method, the kind of user and the source address.
// Pure: no I/O, no allocation; the views point into the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace metrics {

enum class Method : uint8_t {
  Password,
  Publickey,
  KeyboardInteractive,
  Hostbased,
  GssapiWithMic,
  None,
  Other,
};
enum class UserKind : uint8_t { Root, Invalid, Other };
inline constexpr size_t kMethods = 7, kUserKinds = 3;

// The label values: "password", "publickey", "keyboard-interactive",
// "hostbased", "gssapi-with-mic", "none", "other"; "root", "invalid", "other".
std::string_view MethodLabel(Method method);
std::string_view UserLabel(UserKind user);

struct LoginLine {
  // The counting rules: Success when the line holds "Accepted" anywhere,
  // else Failed when it holds "Failed" anywhere.
  enum class Result : uint8_t { None, Success, Failed } result = Result::None;
  // From sshd's "Accepted METHOD for ..." line when the line counts as
  // Success, its "Failed METHOD for ..." line when it counts as Failed;
  // Other otherwise.
  Method method = Method::Other;
  UserKind user = UserKind::Other;
  // sshd's "Invalid user NAME from ADDR[ port N]" line.
  bool invalidUser = false;
  // ADDR of sshd's "Failed METHOD for ... from ADDR port N" line; empty for
  // any other line.
  std::string_view source;

  bool operator==(const LoginLine&) const = default;
};

// Reads one line, without its newline: a journal message that holds newlines
// is several lines. The shapes are read only at the start of the line (the
// message as `journalctl -o cat` prints it, with no syslog prefix). A line
// that holds neither word nor starts with "Invalid user " costs two searches.
LoginLine ParseLoginLine(std::string_view line);

}  // namespace metrics
