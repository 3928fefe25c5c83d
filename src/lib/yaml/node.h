// The node tree of one YAML document, as the decoder walks it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace yaml {

struct Node {
  enum class Type : uint8_t { Scalar, Mapping, Sequence, Alias };

  Type type = Type::Scalar;
  // A plain scalar without a tag: its type comes from its text (8080 is an
  // integer, yes a boolean). Quoted scalars are always text.
  bool plain = false;
  int line = 0;       // 1-based line where the node starts
  std::string value;  // scalar text; anchor name of an alias
  std::string tag;    // explicit tag in full ("tag:yaml.org,2002:int"); empty when none
  std::vector<const Node*> children;  // mapping: key, value, key, value...; sequence: items
  const Node* target = nullptr;       // alias: the anchored node
};

struct Tree {
  std::deque<Node> nodes;      // owns every node; addresses stay put as it grows
  const Node* root = nullptr;  // null when the input holds no document
};

// Parses the first document of `input` into `tree`; later documents are not
// read. The error begins "yaml: line N: ".
base::Error Parse(std::string_view input, Tree& tree);

}  // namespace yaml
