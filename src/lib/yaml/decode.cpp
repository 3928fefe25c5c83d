// The walk over the document's tree: records, their keys and merge keys,
// aliases with their cycle and work bounds, lists and maps. What a scalar
// becomes is convert's; what a mismatch says is mismatch's.
#include "lib/yaml/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/yaml/convert.h"
#include "lib/yaml/mismatch.h"
#include "lib/yaml/node.h"
#include "lib/yaml/resolve.h"
#include "lib/yaml/slots.h"

namespace yaml {
namespace {

using Type = Scalar::Type;

// Decoding goes through aliases, so a small document can ask for an
// exponential amount of work; past this many steps it is refused.
constexpr size_t kMaxSteps = 1000000;

class Decoder {
 public:
  explicit Decoder(std::vector<Slot>& slots) : slots_(slots) {}

  void record(const Node* n, const Schema& schema, size_t base);

  const base::Error& fatal() const { return fatal_; }
  base::Error mismatches() { return mismatches_.error(); }

 private:
  void mapping(const Node* n, const Schema& schema, size_t base,
               std::unordered_set<std::string>* merged);
  void merge(const Node* source, const Schema& schema, size_t base,
             std::unordered_set<std::string>& merged);
  void field(const Node* n, const Field& f, size_t slot);
  void list(const Node* n, const Field& f, Slot& out);
  void map(const Node* n, Slot& out);
  void zero(const Schema& schema, size_t base);
  bool step();
  // Marks an alias as being expanded until leave(); meeting it again inside
  // its own expansion is a cycle, which fails the decoding.
  bool enter(const Node* alias);
  void leave(const Node* alias) {
    if (alias->type == Node::Type::Alias) active_.pop_back();
  }

  std::vector<Slot>& slots_;
  std::vector<const Node*> active_;
  Mismatches mismatches_;
  size_t steps_ = 0;
  base::Error fatal_;
};

bool Decoder::step() {
  if (fatal_) return false;
  if (++steps_ > kMaxSteps) {
    fatal_ = base::Error("yaml: document contains excessive aliasing");
    return false;
  }
  return true;
}

bool Decoder::enter(const Node* n) {
  if (n->type != Node::Type::Alias) return true;
  if (std::find(active_.begin(), active_.end(), n) != active_.end()) {
    fatal_ = base::Error(
        fmt::format("yaml: line {}: anchor '{}' value contains itself", n->line, n->value));
    return false;
  }
  active_.push_back(n);
  return true;
}

const Node* resolve(const Node* n) { return n->type == Node::Type::Alias ? n->target : n; }

void Decoder::zero(const Schema& schema, size_t base) {
  size_t end = base + LeafCount(schema);
  for (size_t i = base; i < end; ++i) slots_[i].clear();
}

void Decoder::record(const Node* at, const Schema& schema, size_t base) {
  if (!step() || !enter(at)) return;
  const Node* n = resolve(at);
  switch (n->type) {
    case Node::Type::Mapping: mapping(n, schema, base, nullptr); break;
    case Node::Type::Sequence: mismatches_.cannotUnmarshal(*n, nullptr, schema.typeName()); break;
    default: {
      Value v = ValueOf(*n);
      if (v.scalar.type == Type::Null) {
        zero(schema, base);
      } else {
        mismatches_.cannotUnmarshal(*n, &v, schema.typeName());
      }
    }
  }
  leave(at);
}

bool isMergeKey(const Node* k) {
  if (k->type != Node::Type::Scalar || k->value != "<<") return false;
  return (k->plain && k->tag.empty()) || ShortTag(k->tag) == "!!merge";
}

// Keys written in a mapping win over merged ones, and earlier merge sources
// over later ones: `merged` holds the keys already taken, when merging.
void Decoder::mapping(const Node* n, const Schema& schema, size_t base,
                      std::unordered_set<std::string>* merged) {
  const Node* mergeValue = nullptr;
  const auto& items = n->children;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (!step()) return;
    const Node* key = resolve(items[i]);
    if (isMergeKey(key)) {
      mergeValue = items[i + 1];  // a repeated merge key: the later one counts
      continue;
    }
    if (key->type != Node::Type::Scalar) continue;
    if (merged && !merged->insert(key->value).second) continue;
    size_t slot = base;
    bool known = false;
    for (const Field& f : schema.fields()) {
      if (f.key == key->value) {
        field(items[i + 1], f, slot);
        known = true;
        break;
      }
      slot += f.kind == Kind::Record ? LeafCount(*f.nested) : 1;
    }
    if (!known && schema.strict()) {
      mismatches_.add(key->line,
                      fmt::format("field {} not found in type {}", key->value, schema.typeName()));
    }
  }
  if (!mergeValue || fatal_) return;
  std::unordered_set<std::string> own;
  if (!merged) {
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
      const Node* key = resolve(items[i]);
      if (key->type == Node::Type::Scalar && !isMergeKey(key)) own.insert(key->value);
    }
    merged = &own;
  }
  if (!enter(mergeValue)) return;
  const Node* m = resolve(mergeValue);
  if (m->type == Node::Type::Sequence) {
    for (const Node* item : m->children) {
      if (fatal_) break;
      merge(item, schema, base, *merged);
    }
  } else {
    merge(m, schema, base, *merged);
  }
  leave(mergeValue);
}

void Decoder::merge(const Node* source, const Schema& schema, size_t base,
                    std::unordered_set<std::string>& merged) {
  if (!step() || !enter(source)) return;
  const Node* n = resolve(source);
  if (n->type == Node::Type::Mapping) {
    mapping(n, schema, base, &merged);
  } else {
    mismatches_.add(n->line, "map merge requires map or sequence of maps as the value");
  }
  leave(source);
}

void Decoder::field(const Node* at, const Field& f, size_t slot) {
  if (f.kind == Kind::Record) {
    record(at, *f.nested, slot);
    return;
  }
  if (!step()) return;
  const Node* n = resolve(at);
  if (f.kind == Kind::TextList) {
    list(n, f, slots_[slot]);
    return;
  }
  if (f.kind == Kind::TextMap) {
    map(n, slots_[slot]);
    return;
  }
  if (n->type != Node::Type::Scalar) {
    mismatches_.cannotUnmarshal(*n, nullptr, TypeName(f.kind));
    return;
  }
  Value v = ValueOf(*n);
  // Decoded aside, so that a refused value leaves the field as it was.
  Slot out = slots_[slot];
  if (!Convert(*n, v, f.kind, out)) {
    mismatches_.cannotUnmarshal(*n, &v, TypeName(f.kind));
    return;
  }
  base::Error err;
  if (f.textCheck) err = f.textCheck(out.text);
  if (f.numberCheck) err = f.numberCheck(out.number);
  if (err) {
    mismatches_.invalid(n->line, f.key, n->value, err);
    return;
  }
  slots_[slot] = std::move(out);
}

// A list is taken whole or not at all: one unusable item keeps the list the
// field had, rather than a part of the new one.
void Decoder::list(const Node* n, const Field& f, Slot& out) {
  std::vector<std::string> items;
  if (n->type == Node::Type::Mapping) {
    mismatches_.cannotUnmarshal(*n, nullptr, TypeName(Kind::TextList));
    return;
  }
  if (n->type == Node::Type::Scalar) {
    Value v = ValueOf(*n);
    if (v.scalar.type != Type::Null) {
      mismatches_.cannotUnmarshal(*n, &v, TypeName(Kind::TextList));
      return;
    }
  } else {
    bool ok = true;
    for (const Node* at : n->children) {
      if (!step()) return;
      const Node* item = resolve(at);
      if (item->type != Node::Type::Scalar) {
        mismatches_.cannotUnmarshal(*item, nullptr, TypeName(Kind::Text));
        ok = false;
        continue;
      }
      // A null item is empty text, as for a Text field.
      items.push_back(ValueOf(*item).scalar.type == Type::Null ? std::string() : item->value);
      if (f.rules.item) {
        if (base::Error err = f.rules.item(items.back())) {
          mismatches_.invalid(item->line, f.key + " item", items.back(), err);
          ok = false;
        }
      }
    }
    if (!ok) return;
  }
  if (items.empty() && f.rules.nonEmpty) {
    mismatches_.add(n->line, fmt::format("invalid {}: empty list", f.key));
    return;
  }
  out.list = std::move(items);
}

// Like a list, a map is taken whole or not at all.
void Decoder::map(const Node* n, Slot& out) {
  std::map<std::string, std::string> items;
  if (n->type == Node::Type::Sequence) {
    mismatches_.cannotUnmarshal(*n, nullptr, TypeName(Kind::TextMap));
    return;
  }
  if (n->type == Node::Type::Scalar) {
    Value v = ValueOf(*n);
    if (v.scalar.type != Type::Null) mismatches_.cannotUnmarshal(*n, &v, TypeName(Kind::TextMap));
    if (v.scalar.type == Type::Null) out.map.clear();
    return;
  }
  bool ok = true;
  const auto& kids = n->children;
  for (size_t i = 0; i + 1 < kids.size(); i += 2) {
    if (!step()) return;
    const Node* key = resolve(kids[i]);
    const Node* value = resolve(kids[i + 1]);
    if (key->type != Node::Type::Scalar) {
      mismatches_.cannotUnmarshal(*key, nullptr, TypeName(Kind::Text));
      ok = false;
      continue;
    }
    if (value->type != Node::Type::Scalar) {
      mismatches_.cannotUnmarshal(*value, nullptr, TypeName(Kind::Text));
      ok = false;
      continue;
    }
    items[key->value] = ValueOf(*value).scalar.type == Type::Null ? std::string() : value->value;
  }
  if (ok) out.map = std::move(items);
}

}  // namespace

namespace detail {

base::Error decode(std::string_view input, const Schema& schema, std::type_index type, void* record,
                   bool* found) {
  if (found) *found = false;
  if (type != schema.type()) {
    return base::Error("yaml: schema of " + schema.typeName() + " used for another type");
  }
  Tree tree;
  if (base::Error err = Parse(input, tree)) return err;
  if (!tree.root) return {};
  if (found) *found = true;
  std::vector<Slot> slots;
  CollectSlots(schema, record, slots);
  Decoder d(slots);
  d.record(tree.root, schema, 0);
  if (d.fatal()) return d.fatal();
  StoreSlots(slots);
  return d.mismatches();
}

}  // namespace detail
}  // namespace yaml
