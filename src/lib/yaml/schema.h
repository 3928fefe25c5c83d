// How a record's fields map onto YAML keys: the decoder's whole view of a
// record. A schema is built once (usually as a function-local static) and
// names the record's type for mismatch messages.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.h"

namespace yaml {

enum class Kind { Text, Integer, Duration, Boolean, Record, TextList, TextMap };

// What a TextList field accepts beyond a sequence of scalars. A refused list
// is reported among the mismatches, naming the key and the value, and leaves
// the field as it was.
struct ListRules {
  // Refuses a list without items (a null value decodes to one).
  bool nonEmpty = false;
  // Refuses an item, saying why; null accepts every item.
  std::function<base::Error(std::string_view item)> item;
};

// Refuses a decoded scalar value, saying why. A refused value is reported
// among the mismatches, naming the key and the value, and leaves the field as
// it was.
using TextCheck = std::function<base::Error(std::string_view text)>;
using NumberCheck = std::function<base::Error(int64_t number)>;

class Schema;

struct Field {
  std::string key;  // matched exactly and case-sensitively
  Kind kind;
  // Finds the field inside a record of the schema's type: std::string for
  // Text, int64_t for Integer and Duration (nanoseconds), bool for Boolean,
  // the nested record for Record, std::vector<std::string> for TextList,
  // std::map<std::string, std::string> for TextMap.
  std::function<void*(void*)> locate;
  const Schema* nested = nullptr;  // Record only; must outlive this schema
  ListRules rules;                 // TextList only
  TextCheck textCheck;             // Text only; may be null
  NumberCheck numberCheck;         // Integer and Duration only; may be null
};

class Schema {
 public:
  // `typeName` is how mismatch messages name the record, e.g. "exporter.Config".
  template <class R>
  static Schema Of(std::string typeName) {
    return Schema(std::move(typeName), typeid(R));
  }

  template <class R>
  Schema& Text(std::string key, std::string R::*member, TextCheck check = {}) {
    add(std::move(key), Kind::Text, member, nullptr);
    fields_.back().textCheck = std::move(check);
    return *this;
  }
  template <class R>
  Schema& Integer(std::string key, int64_t R::*member) {
    return add(std::move(key), Kind::Integer, member, nullptr);
  }
  template <class R>
  Schema& Duration(std::string key, int64_t R::*member, NumberCheck check = {}) {
    add(std::move(key), Kind::Duration, member, nullptr);
    fields_.back().numberCheck = std::move(check);
    return *this;
  }
  template <class R>
  Schema& Boolean(std::string key, bool R::*member) {
    return add(std::move(key), Kind::Boolean, member, nullptr);
  }
  // A sequence whose items are taken as text, each like a Text field.
  template <class R>
  Schema& TextList(std::string key, std::vector<std::string> R::*member, ListRules rules = {}) {
    return add(std::move(key), Kind::TextList, member, nullptr, std::move(rules));
  }
  // A mapping of scalar keys to scalar values, both taken as text; a later
  // key wins over an earlier one of the same text.
  template <class R>
  Schema& TextMap(std::string key, std::map<std::string, std::string> R::*member) {
    return add(std::move(key), Kind::TextMap, member, nullptr);
  }
  template <class R, class N>
  Schema& Record(std::string key, N R::*member, const Schema& nested) {
    assert(nested.type() == typeid(N));
    return add(std::move(key), Kind::Record, member, &nested);
  }

  // A strict schema refuses keys it does not know, as mismatches that name
  // them ("field x not found in type T"); others skip them.
  Schema& Strict() {
    strict_ = true;
    return *this;
  }
  bool strict() const { return strict_; }

  const std::string& typeName() const { return typeName_; }
  std::type_index type() const { return type_; }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  Schema(std::string typeName, std::type_index type)
      : typeName_(std::move(typeName)), type_(type) {}

  template <class R, class T>
  Schema& add(std::string key, Kind kind, T R::*member, const Schema* nested,
              ListRules rules = {}) {
    assert(type_ == typeid(R));
    fields_.push_back(Field{std::move(key),
                            kind,
                            [member](void* r) -> void* { return &(static_cast<R*>(r)->*member); },
                            nested,
                            std::move(rules),
                            {},
                            {}});
    return *this;
  }

  std::string typeName_;
  std::type_index type_;
  std::vector<Field> fields_;
  bool strict_ = false;
};

}  // namespace yaml
