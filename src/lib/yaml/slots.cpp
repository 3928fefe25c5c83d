/*
 * Copies the leaf fields of a record into a flat list of slots and back again. CollectSlots keeps
 * each field's address, so the record must stay alive and in place until StoreSlots has run. A
 * slot nobody changes writes back the value it was collected with.
 */
#include "lib/yaml/slots.h"

namespace yaml {

// Kind and address are kept, so the slot still stores into its field.
void Slot::clear() {
  text.clear();
  number = 0;
  flag = false;
  list.clear();
  map.clear();
}

size_t LeafCount(const Schema& schema) {
  size_t n = 0;
  // A nested record adds its own leaves but not itself: two text fields and a nested record of
  // three leaves make 5, the number of slots CollectSlots appends.
  for (const Field& f : schema.fields()) n += f.kind == Kind::Record ? LeafCount(*f.nested) : 1;
  return n;
}

void CollectSlots(const Schema& schema, void* record, std::vector<Slot>& out) {
  for (const Field& f : schema.fields()) {
    void* where = f.locate(record);
    if (f.kind == Kind::Record) {
      CollectSlots(*f.nested, where, out);
      continue;
    }
    Slot s{f.kind, where, {}, 0, false, {}, {}};
    switch (f.kind) {
      // The casts rely on the kind matching the member's type, which the typed methods of Schema
      // ensure.
      case Kind::Text: s.text = *static_cast<std::string*>(where); break;
      case Kind::Integer:
      case Kind::Duration: s.number = *static_cast<int64_t*>(where); break;
      case Kind::Boolean: s.flag = *static_cast<bool*>(where); break;
      case Kind::TextList: s.list = *static_cast<std::vector<std::string>*>(where); break;
      case Kind::TextMap: s.map = *static_cast<std::map<std::string, std::string>*>(where); break;
      // Not reached, as records were expanded above.
      case Kind::Record: break;
    }
    out.push_back(std::move(s));
  }
}

void StoreSlots(const std::vector<Slot>& slots) {
  for (const Slot& s : slots) {
    switch (s.kind) {
      case Kind::Text: *static_cast<std::string*>(s.where) = s.text; break;
      case Kind::Integer:
      case Kind::Duration: *static_cast<int64_t*>(s.where) = s.number; break;
      case Kind::Boolean: *static_cast<bool*>(s.where) = s.flag; break;
      case Kind::TextList: *static_cast<std::vector<std::string>*>(s.where) = s.list; break;
      case Kind::TextMap: *static_cast<std::map<std::string, std::string>*>(s.where) = s.map; break;
      case Kind::Record: break;
    }
  }
}

}  // namespace yaml
