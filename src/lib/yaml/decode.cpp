#include "lib/yaml/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/duration.h"
#include "base/quote.h"
#include "lib/yaml/node.h"
#include "lib/yaml/resolve.h"

namespace yaml {
namespace {

using Type = Scalar::Type;

// Decoding goes through aliases, so a small document can ask for an
// exponential amount of work; past this many steps it is refused.
constexpr size_t kMaxSteps = 1000000;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kCoreTagPrefix)) return "!!" + std::string(tag.substr(kCoreTagPrefix.size()));
  return std::string(tag);
}

std::string_view typeTag(Type t) {
  switch (t) {
    case Type::Null: return "!!null";
    case Type::Bool: return "!!bool";
    case Type::Int: return "!!int";
    case Type::Float: return "!!float";
    case Type::Merge: return "!!merge";
    default: return "!!str";
  }
}

// A scalar node's value with the tag that mismatch messages show.
struct Value {
  Scalar scalar;
  std::string tag;
  bool illTyped = false;  // a core tag on text not of its type: fits text fields only
};

// Quoted and explicitly text-tagged scalars are text; a core tag asks for its
// type, and text that is not of that type fits only text fields; other tags
// leave the text as it is.
Value valueOf(const Node& n) {
  Value v;
  if (n.tag.empty() || n.tag == "!") {
    if (n.plain) v.scalar = ResolvePlain(n.value);
    v.tag = typeTag(v.scalar.type);
    return v;
  }
  v.tag = shortTag(n.tag);
  Type want;
  if (v.tag == "!!null") {
    want = Type::Null;
  } else if (v.tag == "!!bool") {
    want = Type::Bool;
  } else if (v.tag == "!!int") {
    want = Type::Int;
  } else if (v.tag == "!!float") {
    want = Type::Float;
  } else {
    return v;  // text
  }
  Scalar s = ResolvePlain(n.value);
  if (want == Type::Float && s.type == Type::Int && s.intFits) {
    s.type = Type::Float;
    s.real = static_cast<double>(s.integer);
  }
  if (s.type == want) {
    v.scalar = s;
  } else {
    v.illTyped = true;
  }
  return v;
}

// A leaf field of the target and the value it will get. Decoding writes here
// only; the record itself is written once the whole document has decoded.
struct Slot {
  Kind kind;
  void* where;
  std::string text;
  int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
};

size_t leafCount(const Schema& schema) {
  size_t n = 0;
  for (const Field& f : schema.fields()) n += f.kind == Kind::Record ? leafCount(*f.nested) : 1;
  return n;
}

void collectSlots(const Schema& schema, void* record, std::vector<Slot>& out) {
  for (const Field& f : schema.fields()) {
    void* where = f.locate(record);
    if (f.kind == Kind::Record) {
      collectSlots(*f.nested, where, out);
      continue;
    }
    Slot s{f.kind, where, {}, 0, false, {}, {}};
    switch (f.kind) {
      case Kind::Text: s.text = *static_cast<std::string*>(where); break;
      case Kind::Integer:
      case Kind::Duration: s.number = *static_cast<int64_t*>(where); break;
      case Kind::Boolean: s.flag = *static_cast<bool*>(where); break;
      case Kind::TextList: s.list = *static_cast<std::vector<std::string>*>(where); break;
      case Kind::TextMap: s.map = *static_cast<std::map<std::string, std::string>*>(where); break;
      case Kind::Record: break;
    }
    out.push_back(std::move(s));
  }
}

void storeSlots(const std::vector<Slot>& slots) {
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

// A double that truncates into int64: finite and within [-2^63, 2^63).
bool truncates(double d, int64_t& out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(d) || d < -kTwo63 || d >= kTwo63) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// A refused value as a refusal shows it: quoted, cut when long.
std::string shownValue(std::string_view text) {
  constexpr size_t kMaxChars = 64;
  size_t i = 0, chars = 0, len = 0;
  for (; i < text.size() && chars < kMaxChars; i += len, ++chars) {
    base::DecodeRune(text.substr(i), len);
  }
  if (i >= text.size()) return base::Quote(text);
  return base::Quote(text.substr(0, i)) + "...";
}

struct Mismatch {
  int line;
  std::string text;
};

class Decoder {
 public:
  explicit Decoder(std::vector<Slot>& slots) : slots_(slots) {}

  void record(const Node* n, const Schema& schema, size_t base);

  const base::Error& fatal() const { return fatal_; }
  base::Error mismatches();

 private:
  void mapping(const Node* n, const Schema& schema, size_t base,
               std::unordered_set<std::string>* merged);
  void merge(const Node* source, const Schema& schema, size_t base,
             std::unordered_set<std::string>& merged);
  void field(const Node* n, const Field& f, size_t slot);
  void list(const Node* n, const Field& f, Slot& out);
  void map(const Node* n, Slot& out);
  void zero(const Schema& schema, size_t base);
  void mismatch(const Node* n, const Value* v, std::string_view into);
  bool step();
  // Marks an alias as being expanded until leave(); meeting it again inside
  // its own expansion is a cycle, which fails the decoding.
  bool enter(const Node* alias);
  void leave(const Node* alias) {
    if (alias->type == Node::Type::Alias) active_.pop_back();
  }

  std::vector<Slot>& slots_;
  std::vector<const Node*> active_;
  std::vector<Mismatch> mismatches_;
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

void Decoder::mismatch(const Node* n, const Value* v, std::string_view into) {
  std::string tag;
  std::string shown;
  if (n->type == Node::Type::Scalar) {
    tag = v->tag;
    // Cut by characters, never inside one.
    std::string_view text = n->value;
    size_t chars = 0, cut = 0, len = 0;
    for (size_t i = 0; i < text.size(); i += len, ++chars) {
      base::DecodeRune(text.substr(i), len);
      if (chars == 7) cut = i;
    }
    shown = chars > 10 ? fmt::format(" `{}...`", text.substr(0, cut)) : fmt::format(" `{}`", text);
  } else {
    tag = !n->tag.empty() ? shortTag(n->tag) : (n->type == Node::Type::Mapping ? "!!map" : "!!seq");
  }
  mismatches_.push_back(
      {n->line, fmt::format("line {}: cannot unmarshal {}{} into {}", n->line, tag, shown, into)});
}

void Decoder::zero(const Schema& schema, size_t base) {
  size_t end = base + leafCount(schema);
  for (size_t i = base; i < end; ++i) {
    slots_[i].text.clear();
    slots_[i].number = 0;
    slots_[i].flag = false;
    slots_[i].list.clear();
    slots_[i].map.clear();
  }
}

void Decoder::record(const Node* at, const Schema& schema, size_t base) {
  if (!step() || !enter(at)) return;
  const Node* n = resolve(at);
  switch (n->type) {
    case Node::Type::Mapping: mapping(n, schema, base, nullptr); break;
    case Node::Type::Sequence: mismatch(n, nullptr, schema.typeName()); break;
    default: {
      Value v = valueOf(*n);
      if (v.scalar.type == Type::Null) {
        zero(schema, base);
      } else {
        mismatch(n, &v, schema.typeName());
      }
    }
  }
  leave(at);
}

bool isMergeKey(const Node* k) {
  if (k->type != Node::Type::Scalar || k->value != "<<") return false;
  return (k->plain && k->tag.empty()) || shortTag(k->tag) == "!!merge";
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
      slot += f.kind == Kind::Record ? leafCount(*f.nested) : 1;
    }
    if (!known && schema.strict()) {
      mismatches_.push_back({key->line, fmt::format("line {}: field {} not found in type {}",
                                                    key->line, key->value, schema.typeName())});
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
    mismatches_.push_back(
        {n->line,
         fmt::format("line {}: map merge requires map or sequence of maps as the value", n->line)});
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
  std::string_view into;
  switch (f.kind) {
    case Kind::Text: into = "string"; break;
    case Kind::Integer: into = "int64"; break;
    case Kind::Duration: into = "time.Duration"; break;
    default: into = "bool"; break;
  }
  if (n->type != Node::Type::Scalar) {
    mismatch(n, nullptr, into);
    return;
  }
  Value v = valueOf(*n);
  const Scalar& s = v.scalar;
  // Decoded aside, so that a refused value leaves the field as it was.
  Slot out = slots_[slot];
  auto keep = [&] {
    base::Error err;
    if (f.textCheck) err = f.textCheck(out.text);
    if (f.numberCheck) err = f.numberCheck(out.number);
    if (err) {
      mismatches_.push_back({n->line, fmt::format("line {}: invalid {} {}: {}", n->line, f.key,
                                                  shownValue(n->value), err.message())});
      return;
    }
    slots_[slot] = std::move(out);
  };
  if (s.type == Type::Null) {
    out.text.clear();
    out.number = 0;
    out.flag = false;
    keep();
    return;
  }
  if (v.illTyped && f.kind != Kind::Text) {
    mismatch(n, &v, into);
    return;
  }
  bool ok = false;
  switch (f.kind) {
    case Kind::Text:
      out.text = n->value;
      ok = true;
      break;
    case Kind::Integer:
    case Kind::Duration:
      if (s.type == Type::Int) {
        ok = s.intFits;
        if (ok) out.number = s.integer;
      } else if (s.type == Type::Float) {
        ok = truncates(s.real, out.number);
      } else if (s.type == Type::Str && f.kind == Kind::Duration) {
        base::Result<base::Duration> d = base::ParseDuration(n->value);
        ok = !d.err;
        if (ok) out.number = d.value;
      }
      break;
    case Kind::Boolean:
      ok = s.type == Type::Bool;
      if (ok) out.flag = s.boolean;
      break;
    case Kind::Record:
    case Kind::TextList:
    case Kind::TextMap: break;
  }
  if (!ok) {
    mismatch(n, &v, into);
    return;
  }
  keep();
}

// A list is taken whole or not at all: one unusable item keeps the list the
// field had, rather than a part of the new one.
void Decoder::list(const Node* n, const Field& f, Slot& out) {
  std::vector<std::string> items;
  if (n->type == Node::Type::Mapping) {
    mismatch(n, nullptr, "[]string");
    return;
  }
  if (n->type == Node::Type::Scalar) {
    Value v = valueOf(*n);
    if (v.scalar.type != Type::Null) {
      mismatch(n, &v, "[]string");
      return;
    }
  } else {
    bool ok = true;
    for (const Node* at : n->children) {
      if (!step()) return;
      const Node* item = resolve(at);
      if (item->type != Node::Type::Scalar) {
        mismatch(item, nullptr, "string");
        ok = false;
        continue;
      }
      // A null item is empty text, as for a Text field.
      items.push_back(valueOf(*item).scalar.type == Type::Null ? std::string() : item->value);
      if (f.rules.item) {
        if (base::Error err = f.rules.item(items.back())) {
          mismatches_.push_back(
              {item->line, fmt::format("line {}: invalid {} item {}: {}", item->line, f.key,
                                       shownValue(items.back()), err.message())});
          ok = false;
        }
      }
    }
    if (!ok) return;
  }
  if (items.empty() && f.rules.nonEmpty) {
    mismatches_.push_back(
        {n->line, fmt::format("line {}: invalid {}: empty list", n->line, f.key)});
    return;
  }
  out.list = std::move(items);
}

// Like a list, a map is taken whole or not at all.
void Decoder::map(const Node* n, Slot& out) {
  std::map<std::string, std::string> items;
  if (n->type == Node::Type::Sequence) {
    mismatch(n, nullptr, "map[string]string");
    return;
  }
  if (n->type == Node::Type::Scalar) {
    Value v = valueOf(*n);
    if (v.scalar.type != Type::Null) mismatch(n, &v, "map[string]string");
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
      mismatch(key, nullptr, "string");
      ok = false;
      continue;
    }
    if (value->type != Node::Type::Scalar) {
      mismatch(value, nullptr, "string");
      ok = false;
      continue;
    }
    items[key->value] = valueOf(*value).scalar.type == Type::Null ? std::string() : value->value;
  }
  if (ok) out.map = std::move(items);
}

base::Error Decoder::mismatches() {
  if (mismatches_.empty()) return {};
  // Merged values are decoded after the keys beside them but usually stand
  // earlier in the text: list them in the order of the text.
  std::stable_sort(mismatches_.begin(), mismatches_.end(),
                   [](const Mismatch& a, const Mismatch& b) { return a.line < b.line; });
  std::string msg = "yaml: unmarshal errors:";
  for (const Mismatch& m : mismatches_) {
    msg += "\n  ";
    msg += m.text;
  }
  return base::Error(std::move(msg));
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
  collectSlots(schema, record, slots);
  Decoder d(slots);
  d.record(tree.root, schema, 0);
  if (d.fatal()) return d.fatal();
  storeSlots(slots);
  return d.mismatches();
}

}  // namespace detail
}  // namespace yaml
