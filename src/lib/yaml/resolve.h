// The types of scalars: what the plain text 8080, 0x1F, 1.5e3, yes, ~ or <<
// stands for in YAML 1.1 when it is written without quotes or tag, and what
// a tag asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/yaml/node.h"

namespace yaml {

struct Scalar {
  enum class Type { Null, Bool, Int, Float, Str, Merge };
  Type type = Type::Str;
  bool boolean = false;
  bool intFits = false;  // Int: the value fits int64 and is in `integer`
  int64_t integer = 0;
  double real = 0;  // Float
};

// Resolves a plain scalar's text.
Scalar ResolvePlain(std::string_view text);

// A scalar node's value with the tag that mismatch messages show.
struct Value {
  Scalar scalar;
  std::string tag;
  bool illTyped = false;  // a core tag on text not of its type: fits text fields only
};

// Quoted and explicitly text-tagged scalars are text; a core tag asks for its
// type, and text that is not of that type fits only text fields; other tags
// leave the text as it is.
Value ValueOf(const Node& n);

// A tag as messages show it: "!!int" for "tag:yaml.org,2002:int", any other
// tag in full.
std::string ShortTag(std::string_view tag);

}  // namespace yaml
