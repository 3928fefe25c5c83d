// The only user of libyaml: its event parser does the syntax, the line
// numbers and the UTF-8/UTF-16 detection; this file turns the events of the
// first document into a Node tree.
#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "lib/yaml/decode.h"
#include "lib/yaml/node.h"

namespace yaml {
namespace {

// Hands libyaml one byte per call, so that its reader decodes no further
// ahead than the scanner needs: bytes after the first document (a second
// document in another encoding, junk) are then never looked at.
struct Source {
  const unsigned char* next;
  size_t left;
};

int readByte(void* data, unsigned char* buffer, size_t size, size_t* read) {
  auto* src = static_cast<Source*>(data);
  *read = 0;
  if (src->left > 0 && size > 0) {
    *buffer = *src->next++;
    --src->left;
    *read = 1;
  }
  return 1;
}

// Line of a byte offset in the raw input: encoding errors carry only the offset.
int lineAt(std::string_view input, size_t offset, yaml_encoding_t encoding) {
  if (offset > input.size()) offset = input.size();
  int line = 1;
  size_t width = encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING ? 2 : 1;
  auto unit = [&](size_t i) -> unsigned {
    auto b = [&](size_t j) { return static_cast<unsigned char>(input[j]); };
    if (width == 1) return b(i);
    return encoding == YAML_UTF16LE_ENCODING ? b(i) | b(i + 1) << 8 : b(i) << 8 | b(i + 1);
  };
  for (size_t i = 0; i + width <= offset; i += width) {
    unsigned c = unit(i);
    if (c == '\n') {
      ++line;
    } else if (c == '\r') {
      if (i + 2 * width > offset || unit(i + width) != '\n') ++line;
    }
  }
  return line;
}

class Parser {
 public:
  explicit Parser(std::string_view input) : input_(input) {
    yaml_parser_initialize(&parser_);
    src_ = {reinterpret_cast<const unsigned char*>(input.data()), input.size()};
    yaml_parser_set_input(&parser_, readByte, &src_);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  base::Error run(Tree& tree);

 private:
  // Takes one event; false at the end of the first document or on an error.
  bool step(Tree& tree, const yaml_event_t& event);
  Node& add(Tree& tree, Node::Type type, const yaml_event_t& event, const yaml_char_t* anchor);
  base::Error syntaxError() const;

  static int lineOf(const yaml_event_t& event) {
    return static_cast<int>(event.start_mark.line) + 1;
  }

  std::string_view input_;
  Source src_;
  yaml_parser_t parser_;
  std::vector<Node*> open_;  // collections not yet ended, innermost last
  std::unordered_map<std::string, const Node*> anchors_;
  bool inDocument_ = false;
  base::Error err_;
};

base::Error Parser::syntaxError() const {
  const char* problem = parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
  int line;
  if (parser_.error == YAML_READER_ERROR) {
    line = lineAt(input_, parser_.problem_offset, parser_.encoding);
  } else if (parser_.error == YAML_MEMORY_ERROR) {
    line = static_cast<int>(parser_.mark.line) + 1;
    problem = "out of memory";
  } else {
    line = static_cast<int>(parser_.problem_mark.line) + 1;
  }
  // The end of the stream sits on a line of its own when the last line has
  // no line break; name the last line that exists instead.
  line = std::min(line, lineAt(input_, input_.size(), parser_.encoding));
  return base::Error(fmt::format("yaml: line {}: {}", line, problem));
}

Node& Parser::add(Tree& tree, Node::Type type, const yaml_event_t& event,
                  const yaml_char_t* anchor) {
  Node& n = tree.nodes.emplace_back();
  n.type = type;
  n.line = lineOf(event);
  if (open_.empty()) {
    tree.root = &n;
  } else {
    open_.back()->children.push_back(&n);
  }
  // Registered at the start, so an alias inside the node refers to the node
  // itself; the decoder refuses such a cycle when it meets one.
  if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = &n;
  return n;
}

bool Parser::step(Tree& tree, const yaml_event_t& event) {
  if (tree.nodes.size() >= kMaxNodes &&
      (event.type == YAML_SCALAR_EVENT || event.type == YAML_ALIAS_EVENT ||
       event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT)) {
    err_ = base::Error(
        fmt::format("yaml: line {}: document has more than {} nodes", lineOf(event), kMaxNodes));
    return false;
  }
  switch (event.type) {
    case YAML_DOCUMENT_START_EVENT: inDocument_ = true; return true;
    case YAML_DOCUMENT_END_EVENT:
    case YAML_STREAM_END_EVENT: return false;
    case YAML_SCALAR_EVENT: {
      Node& n = add(tree, Node::Type::Scalar, event, event.data.scalar.anchor);
      n.value.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                     event.data.scalar.length);
      if (event.data.scalar.tag) n.tag = reinterpret_cast<const char*>(event.data.scalar.tag);
      n.plain = event.data.scalar.plain_implicit;
      return true;
    }
    case YAML_ALIAS_EVENT: {
      std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
      auto it = anchors_.find(name);
      if (it == anchors_.end()) {
        err_ = base::Error(
            fmt::format("yaml: line {}: unknown anchor '{}' referenced", lineOf(event), name));
        return false;
      }
      Node& n = add(tree, Node::Type::Alias, event, nullptr);
      n.value = std::move(name);
      n.target = it->second;
      return true;
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      if (static_cast<int>(open_.size()) >= kMaxDepth) {
        err_ = base::Error(fmt::format("yaml: line {}: document nested deeper than {} levels",
                                       lineOf(event), kMaxDepth));
        return false;
      }
      bool mapping = event.type == YAML_MAPPING_START_EVENT;
      const yaml_char_t* anchor =
          mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
      const yaml_char_t* tag =
          mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
      Node& n = add(tree, mapping ? Node::Type::Mapping : Node::Type::Sequence, event, anchor);
      if (tag) n.tag = reinterpret_cast<const char*>(tag);
      open_.push_back(&n);
      return true;
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      if (!open_.empty()) open_.pop_back();
      return true;
    default: return true;
  }
}

base::Error Parser::run(Tree& tree) {
  if (input_.size() > kMaxInputBytes) {
    return base::Error(fmt::format("yaml: line 1: input is larger than {} bytes", kMaxInputBytes));
  }
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser_, &event)) return syntaxError();
    bool more = step(tree, event);
    yaml_event_delete(&event);
    if (err_) return err_;
    if (!more) break;
  }
  if (!inDocument_) tree.root = nullptr;
  return {};
}

}  // namespace

base::Error Parse(std::string_view input, Tree& tree) {
  Parser parser(input);
  base::Error err = parser.run(tree);
  if (err) {
    tree.nodes.clear();
    tree.root = nullptr;
  }
  return err;
}

}  // namespace yaml
