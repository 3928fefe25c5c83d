/*
 * Collects mismatches as finished lines and joins them into one error at the end. Values are cut
 * through ShowValue on the way, and each line goes through add, which keeps its number beside the
 * text for error to sort by.
 */
#include "lib/yaml/mismatch.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"

namespace yaml {

Shown ShowValue(std::string_view value, size_t longest, size_t keep) {
  size_t chars = 0, cut = 0, len = 0;
  for (size_t i = 0; i < value.size(); i += len, ++chars) {
    // Must precede the next test: when keep equals longest, as invalid passes them, the cut would
    // otherwise stay at 0. With 10 and 7, ten characters are shown whole, while an eleventh cuts
    // the value to seven.
    if (chars == keep) cut = i;
    if (chars == longest) return {value.substr(0, cut), true};
    base::DecodeRune(value.substr(i), len);
  }
  return {value, false};
}

void Mismatches::cannotUnmarshal(const Node& n, const Value* v, std::string_view into) {
  std::string tag;
  std::string shown;
  if (n.type == Node::Type::Scalar) {
    // A scalar needs a non-null `v`; other nodes never read it.
    tag = v->tag;
    Shown s = ShowValue(n.value, 10, 7);
    shown = fmt::format(" `{}{}`", s.text, s.cut ? "..." : "");
  } else {
    // An explicit tag wins over the default for the node's type.
    tag = !n.tag.empty() ? ShortTag(n.tag) : (n.type == Node::Type::Mapping ? "!!map" : "!!seq");
  }
  add(n.line, fmt::format("cannot unmarshal {}{} into {}", tag, shown, into));
}

void Mismatches::invalid(int line, std::string_view what, std::string_view value,
                         const base::Error& why) {
  Shown s = ShowValue(value, 64, 64);
  add(line, fmt::format("invalid {} {}{}: {}", what, base::Quote(s.text), s.cut ? "..." : "",
                        why.message()));
}

void Mismatches::add(int line, std::string_view text) {
  list_.push_back({line, fmt::format("line {}: {}", line, text)});
}

base::Error Mismatches::error() {
  if (list_.empty()) return {};
  // Merged values are decoded after the keys beside them but usually stand
  // earlier in the text: list them in the order of the text.
  std::stable_sort(list_.begin(), list_.end(),
                   [](const Mismatch& a, const Mismatch& b) { return a.line < b.line; });
  std::string msg = "yaml: unmarshal errors:";
  for (const Mismatch& m : list_) {
    msg += "\n  ";
    msg += m.text;
  }
  return base::Error(std::move(msg));
}

}  // namespace yaml
