// The mismatches of one decoding and how their messages show values: values
// of the wrong type, values and list items that a check refused, unknown
// keys of a strict record, merges of what is no mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/yaml/node.h"
#include "lib/yaml/resolve.h"

namespace yaml {

// How much of a value a message shows, the one rule for every message: a
// value of more than `longest` characters is cut to its first `keep` (at most
// `longest`), never inside a character, and the message marks the cut with
// "...".
struct Shown {
  std::string_view text;
  bool cut = false;
};
Shown ShowValue(std::string_view value, size_t longest, size_t keep);

class Mismatches {
 public:
  // "line N: cannot unmarshal !!str `VALUE` into TYPE". A scalar's value,
  // typed as `v`, is shown in backticks up to 10 characters, longer ones cut
  // to 7; a mapping or a sequence shows its tag alone (`v` unused).
  void cannotUnmarshal(const Node& n, const Value* v, std::string_view into);
  // "line N: invalid WHAT \"VALUE\": REASON", for a value that a check
  // refused: quoted, up to 64 characters.
  void invalid(int line, std::string_view what, std::string_view value, const base::Error& why);
  // "line N: TEXT".
  void add(int line, std::string_view text);

  // "yaml: unmarshal errors:" and a line for each mismatch, in the order of
  // the text; absent when there is none.
  base::Error error();

 private:
  struct Mismatch {
    int line;
    std::string text;
  };
  std::vector<Mismatch> list_;
};

}  // namespace yaml
