/*
 * Turns the headers asked for in the configuration into the list to send, or into an error at the
 * first one refused. ResolveHeaders looks each name up in kHeaders, a fixed table, and then checks
 * for a repeat, for control characters and for an allowed value, in that order. Names come out as
 * the table spells them, values as the file wrote them.
 */
#include "lib/web/headers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "base/quote.h"

namespace web {
namespace {

// The headers that the file may add, and the values each one allows (none
// listed: any value).
struct HeaderRule {
  std::string_view name;
  std::array<std::string_view, 2> values;
};
constexpr std::array<HeaderRule, 5> kHeaders{{
    {"Strict-Transport-Security", {}},
    {"Content-Security-Policy", {}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-XSS-Protection", {}},
}};

bool equalFold(std::string_view a, std::string_view b) {
  // The four-iterator form makes texts of different length unequal. The casts matter because
  // tolower is undefined for a negative char.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Text that goes out as a header field value as it stands: no control
// character but the tab.
bool fieldValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto u = static_cast<unsigned char>(ch);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::string>>> ResolveHeaders(
    const std::map<std::string, std::string>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& header : headers) {
    const std::string& name = header.first;
    const std::string& value = header.second;
    const HeaderRule* rule = nullptr;
    for (const HeaderRule& r : kHeaders) {
      if (equalFold(r.name, name)) rule = &r;
    }
    if (!rule) {
      std::string known;
      for (const HeaderRule& r : kHeaders)
        known += (known.empty() ? "" : ", ") + std::string(r.name);
      return {
          {},
          base::Error(fmt::format("header {} cannot be set (only {})", base::Quote(name), known))};
    }
    // Map keys are distinct but may differ in case alone: "x-frame-options" and "X-Frame-Options"
    // both resolve to one rule, and the second is refused.
    for (const auto& [seen, _] : out) {
      if (seen == rule->name) {
        return {{}, base::Error(fmt::format("header {} is given twice", seen))};
      }
    }
    if (!fieldValue(value)) {
      return {{},
              base::Error(fmt::format("header {} has a control character: {}", rule->name,
                                      base::Quote(value)))};
    }
    // Unused slots are empty, so an empty first slot lets any value through. Without the test on
    // v, an empty value for X-Content-Type-Options would match that rule's empty second slot.
    if (!rule->values[0].empty() &&
        std::none_of(rule->values.begin(), rule->values.end(),
                     [&](std::string_view v) { return !v.empty() && equalFold(v, value); })) {
      std::string allowed(rule->values[0]);
      if (!rule->values[1].empty()) allowed += " or " + std::string(rule->values[1]);
      return {{},
              base::Error(fmt::format("header {} must be {}, not {}", rule->name, allowed,
                                      base::Quote(value)))};
    }
    out.emplace_back(rule->name, value);
  }
  return {std::move(out), {}};
}

}  // namespace web
