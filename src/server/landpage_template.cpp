// The landing page's template language: a parser into a tree of text, field
// and range nodes, and an executor that walks the tree over the page data.
// Errors name the template and the line, and when executing, the field.
#include "server/landpage_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <variant>
#include <vector>

#include "base/quote.h"

namespace server {
namespace {

// One piece of a parsed template. "{{range .Links}}<b>{{.Text}}</b>{{end}}" becomes a Range node
// with text "Links", whose body holds a Text node, a Field node "Text" and another Text node.
struct Node {
  enum class Kind { Text, Field, Range };
  Kind kind;
  std::string text;  // the bytes of a text node; the field name otherwise
  int line = 0;
  std::vector<Node> body;  // what a range repeats
};

// A string of nothing but spaces gives an empty view; without that early return, npos would go
// into substr, which throws.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

bool isIdentifier(std::string_view s) {
  // The cast to unsigned char is needed because the character functions are undefined for negative
  // values, which bytes above 127 can have as plain char.
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// A recursive descent parser with one cursor, pos_, shared by all nesting levels. It only views
// the name and the text, so both must outlive it; the nodes it produces own copies and may stay
// longer.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  base::Error Parse(std::vector<Node>& out) { return list(out, false); }

 private:
  int lineAt(size_t pos) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + pos, '\n'));
  }

  base::Error fail(size_t pos, std::string_view what) const {
    return base::Error(fmt::format("template: {}:{}: {}", name_, lineAt(pos), what));
  }

  // A field reference ".Name"; anything else is not part of the language.
  base::Error field(std::string_view arg, size_t pos, std::string& out) const {
    // The size test comes first, so that arg[0] exists. ".Name" passes and is stored as "Name";
    // ".", "Name" and ".A.B" are refused.
    if (arg.size() < 2 || arg[0] != '.' || !isIdentifier(arg.substr(1))) {
      return fail(pos, fmt::format("unexpected {} in command", base::Quote(arg)));
    }
    out = arg.substr(1);
    return {};
  }

  // Reads nodes until the text ends or, inside a range, until the matching {{end}}. inRange
  // decides which of the two is the proper finish and which is an error.
  base::Error list(std::vector<Node>& out, bool inRange) {
    for (;;) {
      size_t open = text_.find("{{", pos_);
      size_t textEnd = open == std::string_view::npos ? text_.size() : open;
      if (textEnd > pos_) {
        out.push_back({Node::Kind::Text, std::string(text_.substr(pos_, textEnd - pos_)), 0, {}});
      }
      if (open == std::string_view::npos) {
        pos_ = text_.size();
        return inRange ? fail(pos_, "unexpected EOF") : base::Error{};
      }
      // The search starts behind the opening braces, so "{{}}" is found as an empty action and
      // reported as a missing value.
      size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) return fail(open, "unclosed action");
      std::string_view action = trim(text_.substr(open + 2, close - open - 2));
      // The cursor moves past the action before anything else is read, so a nested list starts at
      // the range's body and, after {{end}}, the outer list goes on right behind it.
      pos_ = close + 2;

      if (action == "end") {
        return inRange ? base::Error{} : fail(open, "unexpected {{end}}");
      }
      if (action.empty()) return fail(open, "missing value for command");
      Node node{Node::Kind::Field, {}, lineAt(open), {}};
      // "range" must stand alone or be followed by white space. "ranger" goes to the field branch
      // instead and is refused there for lacking the dot.
      if (action.starts_with("range") &&
          (action.size() == 5 || std::isspace(static_cast<unsigned char>(action[5])))) {
        std::string_view arg = trim(action.substr(5));
        if (arg.empty()) return fail(open, "missing value for range");
        node.kind = Node::Kind::Range;
        if (base::Error err = field(arg, open, node.text)) return err;
        // The recursion consumes the body together with its {{end}}, so ranges pair up from the
        // inside out.
        if (base::Error err = list(node.body, true)) return err;
      } else if (base::Error err = field(action, open, node.text)) {
        return err;
      }
      out.push_back(std::move(node));
    }
  }

  std::string_view name_;
  std::string_view text_;
  size_t pos_ = 0;
};

// What "." stands for: the page data, or one link inside a range.
using Dot = std::variant<const LandingPageConfig*, const LandingPageLinks*>;

// Null means that the type has no such text field, while an empty value still gives a pointer and
// renders as nothing. "Links" is also null here, because it can only be ranged over. The pointer
// leads into the page data and is valid as long as that data.
const std::string* textField(const Dot& dot, std::string_view name) {
  if (auto* const* cfg = std::get_if<const LandingPageConfig*>(&dot)) {
    if (name == "CSS") return &(*cfg)->CSS;
    if (name == "Name") return &(*cfg)->Name;
    if (name == "Version") return &(*cfg)->Version;
    return nullptr;
  }
  const LandingPageLinks* link = std::get<const LandingPageLinks*>(dot);
  if (name == "Address") return &link->Address;
  if (name == "Text") return &link->Text;
  return nullptr;
}

std::string_view typeName(const Dot& dot) {
  return std::holds_alternative<const LandingPageConfig*>(dot) ? "server.LandingPageConfig"
                                                               : "server.LandingPageLinks";
}

// Appends to out as it walks, so after an error out holds a partial page; renderTemplate drops it
// and returns an empty string.
base::Error execute(std::string_view name, const std::vector<Node>& nodes, const Dot& dot,
                     std::string& out) {
  auto fail = [&](const Node& n, std::string_view what) {
    return base::Error(fmt::format("template: {}:{}: executing {} at <.{}>: {}", name, n.line,
                                    base::Quote(name), n.text, what));
  };
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Kind::Text: out += n.text; break;
      case Node::Kind::Field:
        if (const std::string* value = textField(dot, n.text)) {
          out += *value;  // verbatim: the page is plain text, not escaped HTML
        } else {
          return fail(n, fmt::format("can't evaluate field {} in type {}", n.text, typeName(dot)));
        }
        break;
      case Node::Kind::Range: {
        auto* const* cfg = std::get_if<const LandingPageConfig*>(&dot);
        // Inside a range the dot is a link, so cfg is null and a nested range is an error even
        // over "Links".
        if (!cfg || n.text != "Links") {
          return fail(n, fmt::format("range can't iterate over field {} in type {}", n.text,
                                     typeName(dot)));
        }
        for (const LandingPageLinks& link : (*cfg)->Links) {
          // The body runs once for each link with that link as the dot, so page fields such as
          // .Name are unknown there. With no links the body is never executed, and an unknown
          // field in it goes unreported.
          if (base::Error err = execute(name, n.body, Dot(&link), out)) return err;
        }
        break;
      }
    }
  }
  return {};
}

}  // namespace

base::Result<std::string> renderTemplate(std::string_view name, std::string_view text,
                                          const LandingPageConfig& data) {
  std::vector<Node> nodes;
  // The whole template is parsed before any output is made, so a syntax error near the end is
  // found first, whatever the data.
  if (base::Error err = Parser(name, text).Parse(nodes)) return {{}, err};
  std::string out;
  if (base::Error err = execute(name, nodes, Dot(&data), out)) return {{}, err};
  return {std::move(out), {}};
}

}  // namespace server
