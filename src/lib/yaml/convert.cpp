/*
 * Fills one slot from one scalar: the scalar's resolved type selects the value and the field's
 * kind decides whether it fits. Failure is just a false return that leaves the slot untouched;
 * wording the mismatch is up to the caller.
 */
#include "lib/yaml/convert.h"

#include <cmath>

#include "base/duration.h"

namespace yaml {
namespace {

using Type = Scalar::Type;

// A double that truncates into int64: finite and within [-2^63, 2^63).
bool truncates(double d, int64_t& out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // 2^63 itself is excluded, being one above int64's maximum, and casting an out-of-range double
  // is undefined behaviour. -2.9 passes and becomes -2.
  if (!std::isfinite(d) || d < -kTwo63 || d >= kTwo63) return false;
  out = static_cast<int64_t>(d);
  return true;
}

}  // namespace

std::string_view TypeName(Kind kind) {
  switch (kind) {
    case Kind::Text: return "string";
    case Kind::Integer: return "int64";
    case Kind::Duration: return "time.Duration";
    case Kind::Boolean: return "bool";
    case Kind::TextList: return "[]string";
    case Kind::TextMap: return "map[string]string";
    case Kind::Record: break;
  }
  return "struct";
}

bool Convert(const Node& n, const Value& v, Kind kind, Slot& out) {
  const Scalar& s = v.scalar;
  // Tested before the kind, so a null clears a Text field too instead of storing its spelling.
  if (s.type == Type::Null) {
    out.clear();
    return true;
  }
  if (v.illTyped && kind != Kind::Text) return false;
  switch (kind) {
    // Takes the source text, not the typed value, so an unquoted 010 keeps its leading zero.
    case Kind::Text: out.text = n.value; return true;
    case Kind::Integer:
    case Kind::Duration:
      if (s.type == Type::Int) {
        if (s.intFits) out.number = s.integer;
        return s.intFits;
      }
      if (s.type == Type::Float) return truncates(s.real, out.number);
      if (s.type == Type::Str && kind == Kind::Duration) {
        base::Result<base::Duration> d = base::ParseDuration(n.value);
        if (!d.err) out.number = d.value;
        return !d.err;
      }
      return false;
    case Kind::Boolean:
      if (s.type == Type::Bool) out.flag = s.boolean;
      return s.type == Type::Bool;
    case Kind::Record:
    case Kind::TextList:
    case Kind::TextMap: break;
  }
  return false;
}

}  // namespace yaml
