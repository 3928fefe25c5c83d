// YAML 1.1 types of plain scalars: what the text 8080, 0x1F, 1.5e3, yes, ~ or
// << stands for when it is written without quotes or tag.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace yaml
