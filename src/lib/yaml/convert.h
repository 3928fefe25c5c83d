// Conversions of a scalar into the value of a leaf field, and the type names
// that mismatch messages give the fields.
#pragma once

#include <string_view>

#include "lib/yaml/node.h"
#include "lib/yaml/resolve.h"
#include "lib/yaml/schema.h"
#include "lib/yaml/slots.h"

namespace yaml {

// The name a mismatch gives a field of this kind: "string", "int64",
// "time.Duration", "bool", "[]string", "map[string]string". A record is
// named by its schema instead.
std::string_view TypeName(Kind kind);

// Converts the scalar `n`, typed as `v`, for a Text, Integer, Duration or
// Boolean field into `out`: a null zeroes it, text takes the scalar as it
// stands, numbers take integers that fit, floats truncated toward zero and,
// for a duration, the duration syntax ("1h30m"); a boolean takes YAML 1.1's
// booleans. False when the value does not fit the field.
bool Convert(const Node& n, const Value& v, Kind kind, Slot& out);

}  // namespace yaml
