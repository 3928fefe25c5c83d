// Staged writes: decoding fills a slot for each leaf field of the target, and
// the record itself is written only once the whole document has decoded, so
// that a malformed document changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/yaml/schema.h"

namespace yaml {

// A leaf field of the target and the value it will get.
struct Slot {
  Kind kind;
  void* where;
  std::string text;
  int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;

  // The field's zero value: what a null gives it.
  void clear();
};

// How many leaf fields a record of `schema` has, its nested records' counted;
// a record's slots follow one another in the order of its fields.
size_t LeafCount(const Schema& schema);

// Appends a slot for each leaf field of `record`, depth first, holding the
// field's value now.
void CollectSlots(const Schema& schema, void* record, std::vector<Slot>& out);

// Writes every slot's value into its field.
void StoreSlots(const std::vector<Slot>& slots);

}  // namespace yaml
