// Decodes the first YAML document of a text into a record described by a
// Schema, with the configuration file's rules: exact keys, later keys win,
// nulls zero their field, YAML 1.1 scalars, anchors, aliases and merge keys.
//
// A malformed document (syntax, encoding, unknown anchor, excessive size,
// nesting or aliasing) changes nothing and gives an error starting "yaml: ".
// Values of the wrong type, and lists that their ListRules refuse, are
// skipped; the rest is applied and one error lists each mismatch ("yaml:
// unmarshal errors:\n  line 3: cannot unmarshal !!str `9100` into int64",
// "line 4: invalid units item \"-x\": REASON", "line 4: invalid units: empty
// list").
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "lib/yaml/schema.h"

namespace yaml {

// Bounds that keep hostile input cheap; a configuration file is far below them.
constexpr size_t kMaxInputBytes = 1 << 20;
constexpr int kMaxDepth = 1000;
constexpr size_t kMaxNodes = 100000;

namespace detail {
base::Error decode(std::string_view input, const Schema& schema, std::type_index type, void* record,
                   bool* found);
}

// Decodes into `record`, whose type must be the schema's. `found`, when given,
// tells whether the input held a document at all (an empty input or one of
// only comments holds none, and decodes to success without changes).
template <class R>
base::Error Decode(std::string_view input, const Schema& schema, R& record, bool* found = nullptr) {
  return detail::decode(input, schema, typeid(R), &record, found);
}

}  // namespace yaml
