/*
 * Chooses the format and content coding of a response from the Accept and Accept-Encoding values
 * of its request. Both headers are cut into entries first. NegotiateFormat gets its entries sorted
 * by preference and takes the first one it can serve, while NegotiateEncoding walks its own offers
 * and keeps the one with the highest quality. Neither reports an error: when nothing matches, the
 * answer is the text format and an uncompressed body. ContentType and CodingName turn the choices
 * into header values.
 */
#include "lib/promhttp/negotiate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace promhttp {

using prom::Format;

namespace {

constexpr std::string_view kTextType = "text/plain; version=0.0.4; charset=utf-8";
// Ends in "encoding=" so that ContentType only has to append the name of the encoding.
constexpr std::string_view kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only and so does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits at `sep`, keeping empty pieces.
std::vector<std::string_view> split(std::string_view s, char sep) {
  // The result has at least one element, even for empty text, which is why callers can read the
  // first piece without a check. "a,,b" gives three pieces, the middle one empty.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// A number that must fill the whole text; nullopt-like false otherwise.
bool parseNumber(std::string_view s, double& out) {
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Comparing `ptr` with the end refuses trailing text such as "0.5x". from_chars also reads
  // "nan", so callers have to deal with that value themselves.
  return ec == std::errc() && ptr == s.data() + s.size();
}

struct MediaRange {
  std::string type;
  std::string subtype;
  double q = 1;
  std::vector<std::pair<std::string, std::string>> params;

  // A missing parameter and an empty one look the same to the caller. The view points into
  // `params` and lasts only as long as the range does.
  std::string_view param(std::string_view name) const {
    for (const auto& [n, v] : params) {
      if (n == name) return v;
    }
    return {};
  }
};

std::vector<MediaRange> parseAccept(std::string_view header) {
  std::vector<MediaRange> out;
  for (auto part : split(header, ',')) {
    auto pieces = split(trim(part), ';');
    auto typeParts = split(pieces[0], '/');
    MediaRange range;
    range.type = lower(trim(typeParts[0]));
    if (typeParts.size() == 1 && range.type == "*") {
      range.subtype = "*";
    } else if (typeParts.size() == 2) {
      range.subtype = lower(trim(typeParts[1]));
    } else {
      continue;
    }
    if (range.type.empty() || range.subtype.empty()) continue;
    for (size_t i = 1; i < pieces.size(); ++i) {
      size_t eq = pieces[i].find('=');
      if (eq == std::string_view::npos) continue;
      // Only the name is lowercased; the value keeps its case, so later comparisons with it are
      // exact.
      std::string name = lower(trim(pieces[i].substr(0, eq)));
      std::string_view value = trim(pieces[i].substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (name == "q") {
        // An unreadable quality ranks the entry last rather than dropping it.
        if (!parseNumber(value, range.q) || std::isnan(range.q)) range.q = 0;
      } else {
        range.params.emplace_back(std::move(name), std::string(value));
      }
    }
    out.push_back(std::move(range));
  }
  std::stable_sort(out.begin(), out.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    bool aStar = a.type == "*", bStar = b.type == "*";
    if (aStar != bStar) return bStar;
    return a.subtype != "*" && b.subtype == "*";
  });
  return out;
}

// One Accept-Encoding entry: a coding the client takes (or "*") and how much
// it wants it.
struct AcceptedCoding {
  std::string coding;
  double q = 1;
};

std::vector<AcceptedCoding> parseAcceptEncoding(std::string_view header) {
  std::vector<AcceptedCoding> out;
  for (auto part : split(header, ',')) {
    auto pieces = split(part, ';');
    AcceptedCoding accepted;
    accepted.coding = lower(trim(pieces[0]));
    if (accepted.coding.empty()) continue;
    bool valid = true;
    for (size_t i = 1; i < pieces.size(); ++i) {
      size_t eq = pieces[i].find('=');
      if (eq == std::string_view::npos) continue;
      if (lower(trim(pieces[i].substr(0, eq))) != "q") continue;
      // An unreadable quality or one outside 0 to 1 drops the whole entry, where parseAccept would
      // keep it. NaN fails the range test too.
      valid = parseNumber(trim(pieces[i].substr(eq + 1)), accepted.q) && accepted.q >= 0 &&
              accepted.q <= 1;
    }
    if (valid) out.push_back(std::move(accepted));
  }
  return out;
}

}  // namespace

FormatChoice NegotiateFormat(std::string_view accept) {
  FormatChoice choice;
  for (const auto& range : parseAccept(accept)) {
    auto escaping = range.param("escaping");
    // An unknown or absent escaping leaves the value chosen so far in place.
    if (escaping == "allow-utf-8" || escaping == "underscores" || escaping == "dots" ||
        escaping == "values") {
      choice.escaping = std::string(escaping);
    }
    // A protobuf entry counts only with this exact message name and one of the three encodings
    // below; otherwise the search goes on with the next entry.
    if (range.type == "application" && range.subtype == "vnd.google.protobuf" &&
        range.param("proto") == "io.prometheus.client.MetricFamily") {
      auto encoding = range.param("encoding");
      if (encoding == "delimited") {
        choice.format = Format::ProtoDelimited;
        return choice;
      }
      if (encoding == "text") {
        choice.format = Format::ProtoText;
        return choice;
      }
      if (encoding == "compact-text") {
        choice.format = Format::ProtoCompact;
        return choice;
      }
    }
    if (range.type == "text" && range.subtype == "plain") {
      auto version = range.param("version");
      // Plain "text/plain" is enough, while another version, such as 1.0.0, moves on to the next
      // entry.
      if (version.empty() || version == "0.0.4") {
        choice.format = Format::Text;
        return choice;
      }
    }
  }
  choice.format = Format::Text;
  return choice;
}

std::string ContentType(const FormatChoice& choice) {
  std::string out;
  switch (choice.format) {
    case Format::Text: out = kTextType; break;
    case Format::ProtoDelimited: out = std::string(kProtoType) + "delimited"; break;
    case Format::ProtoText: out = std::string(kProtoType) + "text"; break;
    case Format::ProtoCompact: out = std::string(kProtoType) + "compact-text"; break;
  }
  return out + "; escaping=" + choice.escaping;
}

Coding NegotiateEncoding(std::string_view acceptEncoding) {
  // The order settles ties, because a later offer needs a strictly higher quality to win. "gzip,
  // zstd" gives gzip, "gzip;q=0.5, zstd;q=0.9" gives zstd, and "*" gives identity.
  static constexpr std::pair<Coding, std::string_view> kOffers[] = {
      {Coding::Identity, "identity"}, {Coding::Gzip, "gzip"}, {Coding::Zstd, "zstd"}};
  Coding best = Coding::Identity;
  // Below any valid quality, so that an entry with quality 0 still registers. For "gzip;q=0" the
  // loop ends with gzip at 0, which the test after it turns into identity.
  double bestQ = -1;
  auto acceptedCodings = parseAcceptEncoding(acceptEncoding);
  for (const auto& [offer, name] : kOffers) {
    for (const auto& accepted : acceptedCodings) {
      if (accepted.q > bestQ && (accepted.coding == "*" || accepted.coding == name)) {
        best = offer;
        bestQ = accepted.q;
      }
    }
  }
  // Quality 0 is a refusal: with nothing acceptable the body goes out as is.
  if (bestQ == 0) return Coding::Identity;
  return best;
}

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::Gzip: return "gzip";
    case Coding::Zstd: return "zstd";
    case Coding::Identity: break;
  }
  return "identity";
}

}  // namespace promhttp
