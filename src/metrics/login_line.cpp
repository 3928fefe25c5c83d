#include "metrics/login_line.h"

namespace metrics {
namespace {

constexpr auto npos = std::string_view::npos;

constexpr std::string_view kAccepted = "Accepted";
constexpr std::string_view kFailed = "Failed";
constexpr std::string_view kInvalidUserLine = "Invalid user ";
constexpr std::string_view kInvalidUser = "invalid user ";
constexpr std::string_view kFor = " for ";
constexpr std::string_view kFrom = " from ";
constexpr std::string_view kPort = " port ";

constexpr std::string_view kMethodLabels[kMethods] = {
    "password", "publickey", "keyboard-interactive", "hostbased", "gssapi-with-mic",
    "none",     "other",
};
constexpr std::string_view kUserLabels[kUserKinds] = {"root", "invalid", "other"};

// The method sshd names, without the submethod it may add after a slash
// ("keyboard-interactive/pam"). A client may ask for any method name, and
// sshd logs a failure of one it does not know under that name: Other.
Method methodOf(std::string_view word) {
  word = word.substr(0, word.find('/'));
  for (size_t i = 0; i + 1 < kMethods; ++i) {
    if (word == kMethodLabels[i]) return static_cast<Method>(i);
  }
  return Method::Other;
}

size_t leadingDigits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

// What may follow the port number of an Accepted or Failed line: " ssh2",
// with ": INFO" when sshd adds what it knows of the key or the method; or,
// from sshd before 6.2 speaking protocol 1, nothing or " ruser NAME"; from
// 6.2 to 7.3, " ssh1" as " ssh2".
bool authTail(std::string_view rest) {
  if (rest.empty() || rest.starts_with(" ruser ")) return true;
  if (!rest.starts_with(" ssh2") && !rest.starts_with(" ssh1")) return false;
  rest.remove_prefix(5);
  return rest.empty() || rest.starts_with(": ");
}

// An Invalid user line ends at its port number, or before 7.3 at the address.
bool lineEnd(std::string_view rest) { return rest.empty(); }

struct NameAndAddress {
  bool ok = false;
  std::string_view name;
  std::string_view address;
};

// Splits "NAME from ADDR port N..." where sshd prints a user name that the
// client chose: it may hold spaces, even " from 1.2.3.4 port 22". What sshd
// adds after the name does not, so the split is the rightmost " from " after
// which an address (no space), " port ", digits and a tail that `tailOk`
// accepts follow. Without `portOptional`, " port N" is required.
NameAndAddress splitAtSource(std::string_view text, bool portOptional,
                             bool (*tailOk)(std::string_view)) {
  size_t end = text.size();
  while (end != npos) {
    size_t at = text.rfind(kFrom, end);
    if (at == npos) break;
    std::string_view after = text.substr(at + kFrom.size());
    size_t space = after.find(' ');
    std::string_view address = after.substr(0, space);
    std::string_view rest = space == npos ? std::string_view() : after.substr(space);
    bool fits = false;
    if (!address.empty()) {
      if (portOptional && tailOk(rest)) {
        fits = true;
      } else if (rest.starts_with(kPort)) {
        rest.remove_prefix(kPort.size());
        size_t digits = leadingDigits(rest);
        fits = digits > 0 && tailOk(rest.substr(digits));
      }
    }
    if (fits) return {true, text.substr(0, at), address};
    end = at == 0 ? npos : at - 1;
  }
  return {};
}

// "Accepted METHOD[/SUBMETHOD] for [invalid user ]NAME from ADDR port N
// ssh2[: INFO]", or "Failed ..." alike, read from just after `word`.
void readAuthShape(std::string_view rest, LoginLine& out) {
  size_t space = rest.find(' ');
  if (space == npos) return;
  std::string_view method = rest.substr(0, space);
  rest.remove_prefix(space);
  if (!rest.starts_with(kFor)) return;
  rest.remove_prefix(kFor.size());
  bool invalid = rest.starts_with(kInvalidUser);
  if (invalid) rest.remove_prefix(kInvalidUser.size());
  NameAndAddress split = splitAtSource(rest, false, authTail);
  if (!split.ok) return;
  out.method = methodOf(method);
  out.user = invalid ? UserKind::Invalid : split.name == "root" ? UserKind::Root : UserKind::Other;
  if (out.result == LoginLine::Result::Failed) out.source = split.address;
}

}  // namespace

std::string_view MethodLabel(Method method) {
  size_t i = static_cast<size_t>(method);
  return i < kMethods ? kMethodLabels[i] : kMethodLabels[kMethods - 1];
}

std::string_view UserLabel(UserKind user) {
  size_t i = static_cast<size_t>(user);
  return i < kUserKinds ? kUserLabels[i] : kUserLabels[kUserKinds - 1];
}

LoginLine ParseLoginLine(std::string_view line) {
  LoginLine out;
  // The counting rules first: most lines hold neither word and end here.
  if (line.find(kAccepted) != npos) {
    out.result = LoginLine::Result::Success;
  } else if (line.find(kFailed) != npos) {
    out.result = LoginLine::Result::Failed;
  }
  if (line.starts_with(kInvalidUserLine)) {
    out.invalidUser = splitAtSource(line.substr(kInvalidUserLine.size()), true, lineEnd).ok;
  }
  // The shape is read only when its first word is the one the line counts
  // by: "Failed password for Accepted from ..." counts as a success, and a
  // client that picks such a user name must not make it a password login.
  // "Partial" and "Postponed" lines are no shape: they count only when the
  // user name holds a word, and then as Other.
  if (out.result == LoginLine::Result::Success && line.starts_with(kAccepted) &&
      line.substr(kAccepted.size()).starts_with(' ')) {
    readAuthShape(line.substr(kAccepted.size() + 1), out);
  } else if (out.result == LoginLine::Result::Failed && line.starts_with(kFailed) &&
             line.substr(kFailed.size()).starts_with(' ')) {
    readAuthShape(line.substr(kFailed.size() + 1), out);
  }
  return out;
}

}  // namespace metrics
