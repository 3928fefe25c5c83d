#include "server/landpage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "utils/quote.h"

namespace server {
namespace {

constexpr std::string_view kTemplateName = "landingPage";

constexpr std::string_view kLandingPageTemplate = R"html(
<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{.Name}}</title>
    <style>
{{.CSS}}
    </style>
</head>
<body>
    <h1>{{.Name}}</h1>
    <ul>{{range .Links}}
        <li><a href="{{.Address}}">{{.Text}}</a></li>{{end}}
    </ul>
    <p class="version">Version: {{.Version}}</p>
</body>
</html>
)html";

// Two sheets: the first gives the layout, colours and entrance animations;
// the second repeats it with continuous motion, and wins where both speak.
// Hover effects use the individual `translate` and `scale` properties so
// that they add to the keyframe animations, which move `transform`.
constexpr std::string_view kDefaultCSS = R"css(/* ===== Sheet 1: layout and colours ===== */

/* Basic settings */
* {
    margin: 0;
    padding: 0;
    box-sizing: border-box;
}

body {
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    min-height: 100vh;
    padding: 40px 20px;
    text-align: center;
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #fff;
    background: linear-gradient(45deg, #6e7dff, #00b5e2);
}

/* Headings */
h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #fff;
    line-height: 1.2;
    margin-bottom: 30px;
    text-shadow: 0 4px 14px rgba(0, 0, 0, 0.3);
    overflow-wrap: anywhere;
    animation: fadeInDown 1s ease-out both;
}

h2 {
    font-size: 2.8em;
    color: #dcdcdc;
    margin-bottom: 20px;
    animation: fadeInUp 1s ease-out both;
}

/* List */
ul {
    list-style: none;
    display: flex;
    flex-direction: column;
    align-items: center;
    width: 100%;
}

li {
    width: 80%;
    max-width: 600px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    border-radius: 20px;
    background: rgba(255, 255, 255, 0.15);
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    transition: translate 0.3s ease, scale 0.3s ease, box-shadow 0.3s ease;
}

li:hover {
    translate: 0 -5px;
    scale: 1.05;
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

/* Links */
a {
    display: inline-block;
    padding: 12px 25px;
    font-size: 1.5em;
    font-weight: bold;
    line-height: 1.4;
    color: #fff;
    text-decoration: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    transition: scale 0.3s ease, background-color 0.3s ease, filter 0.3s ease;
}

a:hover {
    scale: 1.1;
    background: rgba(255, 255, 255, 0.35);
    filter: brightness(1.15);
}

/* Paragraphs */
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
}

p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}

/* Buttons */
button {
    padding: 12px 30px;
    font: bold 1.2em Arial, sans-serif;
    color: #6e7dff;
    border: none;
    border-radius: 30px;
    background: #fff;
    cursor: pointer;
    box-shadow: 0 6px 18px rgba(0, 0, 0, 0.2);
    transition: scale 0.3s ease, box-shadow 0.3s ease;
}

button:hover {
    scale: 1.05;
    box-shadow: 0 10px 24px rgba(0, 0, 0, 0.3);
}

/* Responsive tweaks */
@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    h2 {
        font-size: 2.2em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

/* Animations */
@keyframes fadeInDown {
    from {
        opacity: 0;
        transform: translateY(-20px);
    }
    to {
        opacity: 1;
        transform: translateY(0);
    }
}

@keyframes fadeInUp {
    from {
        opacity: 0;
        transform: translateY(20px);
    }
    to {
        opacity: 1;
        transform: translateY(0);
    }
}

/* ===== Sheet 2: the same, in continuous motion ===== */

/* Basic settings */
@property --bg-from {
    syntax: "<color>";
    inherits: false;
    initial-value: #6e7dff;
}

@property --bg-to {
    syntax: "<color>";
    inherits: false;
    initial-value: #00b5e2;
}

* {
    margin: 0;
    padding: 0;
    box-sizing: border-box;
}

body {
    display: flex;
    flex-direction: column;
    justify-content: center;
    align-items: center;
    min-height: 100vh;
    padding: 40px 20px;
    text-align: center;
    font-family: Arial, sans-serif;
    font-size: 18px;
    line-height: 1.8;
    color: #fff;
    --bg-from: #6e7dff;
    --bg-to: #00b5e2;
    background: linear-gradient(45deg, var(--bg-from), var(--bg-to));
    animation: gradientSwap 8s ease-in-out infinite;
}

/* Headings */
h1 {
    font-size: 4.5em;
    font-weight: bold;
    color: #fff;
    line-height: 1.2;
    margin-bottom: 30px;
    text-shadow: 0 4px 14px rgba(0, 0, 0, 0.3);
    overflow-wrap: anywhere;
    animation: bob 3s ease-in-out infinite;
}

h2 {
    font-size: 2.8em;
    color: #dcdcdc;
    margin-bottom: 20px;
    animation: breathe 2s ease-in-out infinite alternate;
}

/* List */
ul {
    list-style: none;
    display: flex;
    flex-direction: column;
    align-items: center;
    width: 100%;
}

li {
    width: 80%;
    max-width: 600px;
    margin: 15px 0;
    padding: 25px;
    font-size: 1.6em;
    border-radius: 20px;
    background: rgba(255, 255, 255, 0.15);
    -webkit-backdrop-filter: blur(10px);
    backdrop-filter: blur(10px);
    transition: translate 0.3s ease, scale 0.3s ease, box-shadow 0.3s ease;
    animation: float 5s ease-in-out infinite;
}

li:hover {
    translate: 0 -5px;
    scale: 1.05;
    box-shadow: 0 12px 30px rgba(0, 0, 0, 0.3);
}

/* Links */
a {
    display: inline-block;
    padding: 12px 25px;
    font-size: 1.5em;
    font-weight: bold;
    line-height: 1.4;
    color: #fff;
    text-decoration: none;
    border-radius: 12px;
    background: rgba(255, 255, 255, 0.2);
    transition: scale 0.3s ease, background-color 0.3s ease, filter 0.3s ease;
    animation: pulse 3s ease-in-out infinite;
}

a:hover {
    scale: 1.1;
    background: rgba(255, 255, 255, 0.35);
    filter: brightness(1.15);
}

/* Paragraphs */
p {
    font-size: 1.5em;
    color: #e0e0e0;
    max-width: 800px;
}

p.version {
    font-size: 1.3em;
    color: #f0f0f0;
    margin-top: 50px;
}

/* Buttons */
button {
    padding: 12px 30px;
    font: bold 1.2em Arial, sans-serif;
    color: #6e7dff;
    border: none;
    border-radius: 30px;
    background: #fff;
    cursor: pointer;
    box-shadow: 0 6px 18px rgba(0, 0, 0, 0.2);
    transition: scale 0.3s ease, box-shadow 0.3s ease;
    animation: pulse 4s ease-in-out infinite;
}

button:hover {
    scale: 1.05;
    box-shadow: 0 10px 24px rgba(0, 0, 0, 0.3);
}

/* Responsive tweaks */
@media (max-width: 768px) {
    h1 {
        font-size: 3.5em;
    }

    h2 {
        font-size: 2.2em;
    }

    li {
        width: 90%;
        font-size: 1.4em;
    }
}

/* Animations */
@keyframes gradientSwap {
    0%, 100% {
        --bg-from: #6e7dff;
        --bg-to: #00b5e2;
    }
    50% {
        --bg-from: #00b5e2;
        --bg-to: #6e7dff;
    }
}

@keyframes bob {
    0%, 100% {
        transform: translateY(0);
    }
    50% {
        transform: translateY(-10px);
    }
}

@keyframes breathe {
    from {
        opacity: 0.7;
        transform: translateY(0);
    }
    to {
        opacity: 1;
        transform: translateY(-10px);
    }
}

@keyframes float {
    0%, 100% {
        transform: translateY(0);
    }
    50% {
        transform: translateY(-10px);
    }
}

@keyframes pulse {
    0%, 100% {
        transform: scale(1);
    }
    50% {
        transform: scale(1.05);
    }
}

@media (prefers-reduced-motion: reduce) {
    *, *::before, *::after {
        animation: none !important;
        transition: none !important;
    }
})css";

// ---- the template subset -------------------------------------------------

struct Node {
  enum class Kind { Text, Field, Range };
  Kind kind;
  std::string text;  // the bytes of a text node; the field name otherwise
  int line = 0;
  std::vector<Node> body;  // what a range repeats
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

bool isIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view text) : name_(name), text_(text) {}

  utils::Error Parse(std::vector<Node>& out) { return list(out, false); }

 private:
  int lineAt(size_t pos) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + pos, '\n'));
  }

  utils::Error fail(size_t pos, std::string_view what) const {
    return utils::Error(fmt::format("template: {}:{}: {}", name_, lineAt(pos), what));
  }

  // A field reference ".Name"; anything else is not part of the language.
  utils::Error field(std::string_view arg, size_t pos, std::string& out) const {
    if (arg.size() < 2 || arg[0] != '.' || !isIdentifier(arg.substr(1))) {
      return fail(pos, fmt::format("unexpected {} in command", utils::Quote(arg)));
    }
    out = arg.substr(1);
    return {};
  }

  utils::Error list(std::vector<Node>& out, bool inRange) {
    for (;;) {
      size_t open = text_.find("{{", pos_);
      size_t textEnd = open == std::string_view::npos ? text_.size() : open;
      if (textEnd > pos_) {
        out.push_back({Node::Kind::Text, std::string(text_.substr(pos_, textEnd - pos_)), 0, {}});
      }
      if (open == std::string_view::npos) {
        pos_ = text_.size();
        return inRange ? fail(pos_, "unexpected EOF") : utils::Error{};
      }
      size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) return fail(open, "unclosed action");
      std::string_view action = trim(text_.substr(open + 2, close - open - 2));
      pos_ = close + 2;

      if (action == "end") {
        return inRange ? utils::Error{} : fail(open, "unexpected {{end}}");
      }
      if (action.empty()) return fail(open, "missing value for command");
      Node node{Node::Kind::Field, {}, lineAt(open), {}};
      if (action.starts_with("range") &&
          (action.size() == 5 || std::isspace(static_cast<unsigned char>(action[5])))) {
        std::string_view arg = trim(action.substr(5));
        if (arg.empty()) return fail(open, "missing value for range");
        node.kind = Node::Kind::Range;
        if (utils::Error err = field(arg, open, node.text)) return err;
        if (utils::Error err = list(node.body, true)) return err;
      } else if (utils::Error err = field(action, open, node.text)) {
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

utils::Error execute(std::string_view name, const std::vector<Node>& nodes, const Dot& dot,
                     std::string& out) {
  auto fail = [&](const Node& n, std::string_view what) {
    return utils::Error(fmt::format("template: {}:{}: executing {} at <.{}>: {}", name, n.line,
                                    utils::Quote(name), n.text, what));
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
        if (!cfg || n.text != "Links") {
          return fail(n, fmt::format("range can't iterate over field {} in type {}", n.text,
                                     typeName(dot)));
        }
        for (const LandingPageLinks& link : (*cfg)->Links) {
          if (utils::Error err = execute(name, n.body, Dot(&link), out)) return err;
        }
        break;
      }
    }
  }
  return {};
}

}  // namespace

std::string_view defaultLandingPageCSS() { return kDefaultCSS; }

utils::Result<std::string> renderTemplate(std::string_view name, std::string_view text,
                                          const LandingPageConfig& data) {
  std::vector<Node> nodes;
  if (utils::Error err = Parser(name, text).Parse(nodes)) return {{}, err};
  std::string out;
  if (utils::Error err = execute(name, nodes, Dot(&data), out)) return {{}, err};
  return {std::move(out), {}};
}

utils::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version) {
  if (css.empty()) css = kDefaultCSS;
  LandingPageConfig data{std::move(css), std::move(name), std::move(links), std::move(version)};
  auto [page, err] = renderTemplate(kTemplateName, kLandingPageTemplate, data);
  if (err) return {nullptr, err};
  return {std::shared_ptr<LandingPageHandler>(new LandingPageHandler(std::move(page))), {}};
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  if (r.path != "/") {
    http::NotFound(w, r);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=UTF-8");
  w.Write(landingPage_);
}

}  // namespace server
