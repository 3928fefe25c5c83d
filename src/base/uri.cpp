/*
 * Splits a URI text into scheme, host, opaque part, path and query, and refuses what does not fit.
 * The work runs in parse, which cuts views off the front of the text and hands the authority to
 * parseAuthority and on to parseHost, while unescape decodes percent escapes under rules that
 * depend on the part. These helpers report by a reason string whose emptiness means success, so a
 * caller must test it before using the output. ParseRequestURI turns a reason into an Error, and
 * ValidateURI adds the limit to http and https.
 */
#include "base/uri.h"

#include "base/quote.h"

namespace base {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that isHex accepts; anything else falls through to the last line and gives a
// meaningless number.
int unhex(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters a host (with its port and IPv6 brackets) may hold unescaped.
bool hostChar(unsigned char c) {
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~': return true;
    default: return false;
  }
}

bool userinfoChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@': return true;
    default: return false;
  }
}

enum class Part { Path, Host, Zone, Userinfo };

std::string escapeError(std::string_view s) { return "invalid URL escape " + Quote(s); }

// Decodes percent escapes; the reason on failure, empty on success.
std::string unescape(std::string_view s, Part part, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two more characters: in "%4" i + 2 equals the size, so the text is refused
      // before s[i + 2] is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return escapeError(s.substr(i, 3));
      }
      int v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
      // Hosts may escape only non-ASCII bytes, and "%25" in an IPv6 zone.
      if (part == Part::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return escapeError(s.substr(i, 3));
      }
      // In a zone the decoded byte is judged: "%41" gives 'A' and passes, "%2F" gives '/' and
      // fails. hostChar holds neither the space nor '%', hence the two exceptions.
      if (part == Part::Zone && s.substr(i, 3) != "%25" && v != ' ' &&
          !hostChar(static_cast<unsigned char>(v))) {
        return escapeError(s.substr(i, 3));
      }
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    // Raw bytes from 0x80 up pass, so a UTF-8 host name is kept as it stands.
    if ((part == Part::Host || part == Part::Zone) && static_cast<unsigned char>(c) < 0x80 &&
        !hostChar(static_cast<unsigned char>(c))) {
      return "invalid character " + Quote(s.substr(i, 1)) + " in host name";
    }
    out.push_back(c);
    ++i;
  }
  return {};
}

bool validOptionalPort(std::string_view port) {
  // No port at all is fine, and so is a lone ":", because the loop below then has nothing to
  // check.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::string parseHost(std::string_view host, std::string& out) {
  if (host.starts_with("[")) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return "invalid port " + Quote(colonPort) + " after host";
    // The zone is decoded apart from its surroundings because its escapes follow looser rules.
    // "[fe80::1%25eth0]:80" splits into "[fe80::1", "%25eth0" and "]:80", and out becomes
    // "[fe80::1%eth0]:80".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string a, b, c;
      if (std::string r = unescape(host.substr(0, zone), Part::Host, a); !r.empty()) return r;
      if (std::string r = unescape(host.substr(zone, close - zone), Part::Zone, b); !r.empty()) {
        return r;
      }
      if (std::string r = unescape(host.substr(close), Part::Host, c); !r.empty()) return r;
      out = a + b + c;
      return {};
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // The view keeps its colon, which validOptionalPort expects in front of the digits.
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return "invalid port " + Quote(colonPort) + " after host";
  }
  return unescape(host, Part::Host, out);
}

std::string parseAuthority(std::string_view authority, std::string& host) {
  // The last '@' ends the user information, so "a@b@h" has the host "h".
  size_t at = authority.rfind('@');
  std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (std::string r = parseHost(hostPart, host); !r.empty()) return r;
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo) {
    if (!userinfoChar(c)) return "net/url: invalid userinfo";
  }
  // The decoded text is dropped, as RequestTarget has no field for it; decoding serves to find
  // broken escapes.
  std::string decoded;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return unescape(userinfo, Part::Userinfo, decoded);
  if (std::string r = unescape(userinfo.substr(0, colon), Part::Userinfo, decoded); !r.empty()) {
    return r;
  }
  return unescape(userinfo.substr(colon + 1), Part::Userinfo, decoded);
}

// The parse itself; the reason on failure, empty on success.
std::string parse(std::string_view text, RequestTarget& t) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "net/url: invalid control character in URL";
    }
  }
  if (text.empty()) return "empty url";
  if (text == "*") {
    t.path = "*";
    return {};
  }
  std::string_view rest = text;
  // The scheme ends at the first ':' if letters, digits, '+', '-' and '.' alone precede it and a
  // letter comes first. In "http:x" the scan stops at i = 4, leaving "x" as rest; in "localhost/x"
  // the '/' ends it with no scheme.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      t.scheme.assign(text.substr(0, i));
      rest = text.substr(i + 1);
    }
    break;
  }
  for (char& c : t.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (rest.ends_with("?") && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    t.query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (t.scheme.empty()) return "invalid URI for request";
    t.opaque.assign(rest);  // a rootless path, as in "mailto:x"
    return {};
  }
  // Without a scheme, "//h/x" is not split and stays a path as a whole.
  if (!t.scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (std::string r = parseAuthority(authority, t.host); !r.empty()) return r;
  }
  return unescape(rest, Part::Path, t.path);
}

}  // namespace

Result<RequestTarget> ParseRequestURI(std::string_view text) {
  RequestTarget t;
  std::string reason = parse(text, t);
  if (!reason.empty()) return {{}, Error("parse " + Quote(text) + ": " + reason)};
  return {std::move(t), {}};
}

Error ValidateURI(std::string_view text) {
  Result<RequestTarget> r = ParseRequestURI(text);
  if (r.err) return Wrap("invalid URI format: ", r.err);
  if (r.value.scheme == "http" || r.value.scheme == "https") return {};
  return Error("unsupported scheme: " + r.value.scheme);
}

}  // namespace base
