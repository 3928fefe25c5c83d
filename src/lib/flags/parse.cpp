/*
 * Decides what one command line leads to, in two stages. match turns tokens into elements and
 * stops at the first error, keeping what came before it. Parse then weighs the elements and the
 * error in a fixed order: completion, the other generators, the error, help, and last the values.
 * Values are converted only at the end, so a bad value or a repeated option does not hinder help
 * or a generator.
 */
#include "lib/flags/parse.h"

#include "lib/flags/convert.h"
#include "lib/flags/generators.h"
#include "lib/flags/tokenizer.h"
#include "lib/flags/usage.h"

namespace flags {
namespace {

// One option as it was given.
struct Element {
  // Index into the application's options; the lowest ones equal the Builtin constants.
  int option;
  bool negated;       // the "no-" form of a switch
  std::string value;  // for options that take one
};

struct Matched {
  std::vector<Element> elements;
  std::string error;  // the first tokenising or matching error; empty when none
};

// Reads tokens until the end or the first error.
Matched match(const Application& app, const std::vector<std::string>& args,
              const ArgsFileReader& readFile) {
  Matched m;
  Tokenizer tokens(app, args, readFile);
  for (;;) {
    Token t = tokens.Next();
    switch (t.type) {
      case Token::Type::End: return m;
      case Token::Type::Error: m.error = std::move(t.value); return m;
      case Token::Type::Arg: m.error = "unexpected " + t.value; return m;
      case Token::Type::Long:
      case Token::Type::Short: break;
    }
    int i = -1;
    bool negated = false;
    if (t.type == Token::Type::Long) {
      i = app.Find(t.value);
      // The full name is tried first, so an option whose own name starts with "no-" is not taken
      // for a negation. Otherwise "--no-color" finds a switch named "color"; an option that takes
      // a value is refused in this form.
      if (i < 0 && t.value.starts_with("no-")) {
        i = app.Find(std::string_view(t.value).substr(3));
        negated = true;
      }
      if (i < 0 || (negated && app.options()[i].takesValue())) {
        m.error = "unknown long flag '" + t.typed + "'";
        return m;
      }
    } else {
      i = app.FindShort(t.value);
      if (i < 0) {
        m.error = "unknown short flag '" + t.typed + "'";
        return m;
      }
    }
    if (!app.options()[i].takesValue()) {
      m.elements.push_back(Element{i, negated, {}});
      continue;
    }
    // The value has to be the very next token, so another option or the end of the input in its
    // place is an error.
    Token v = tokens.Next();
    if (v.type == Token::Type::Error) {
      m.error = std::move(v.value);
      return m;
    }
    if (v.type != Token::Type::Arg) {
      m.error = "expected argument for flag '" + t.typed + "'";
      return m;
    }
    m.elements.push_back(Element{i, false, std::move(v.value)});
  }
}

bool given(const Matched& m, int option) {
  for (const Element& e : m.elements) {
    // A negated built-in such as "--no-help" asks for nothing.
    if (e.option == option && !e.negated) return true;
  }
  return false;
}

Outcome output(Outcome::Kind kind, std::string text) {
  Outcome o;
  o.kind = kind;
  o.text = std::move(text);
  return o;
}

// The words that --completion-bash was asked about: everything else given.
std::vector<std::string> completionWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  bool dropped = false;
  for (const std::string& a : args) {
    // Only the first occurrence goes, so a second one stays as a word to complete.
    if (!dropped && a == "--completion-bash") {
      dropped = true;
      continue;
    }
    words.push_back(a);
  }
  return words;
}

}  // namespace

Outcome Parse(const Application& app, std::string_view appName,
              const std::vector<std::string>& args, const Environment& env) {
  Matched m = match(app, args, env.readFile);

  // The generators answer even when a later argument is wrong: completion is
  // asked for while a command line is only half typed.
  if (given(m, kCompletionBash)) {
    return output(Outcome::Kind::Output, CompletionCandidates(app, completionWords(args)));
  }
  // The first generator in command-line order wins: kHelpMan given before kHelpLong prints the man
  // page.
  for (const Element& e : m.elements) {
    if (e.negated) continue;
    switch (e.option) {
      case kHelpLong:
        return output(Outcome::Kind::Output, Usage(app, appName, env.outputWidth, true));
      case kHelpMan: return output(Outcome::Kind::Output, ManPage(app, appName));
      case kCompletionScriptBash:
        return output(Outcome::Kind::Output, BashCompletionScript(appName));
      case kCompletionScriptZsh: return output(Outcome::Kind::Output, ZshCompletionScript(appName));
      default: break;
    }
  }
  // An error outranks help, so "--help" followed by an unknown option reports that option.
  if (!m.error.empty()) return output(Outcome::Kind::Error, std::move(m.error));
  if (given(m, kHelp))
    return output(Outcome::Kind::Usage, Usage(app, appName, env.usageWidth, false));

  const std::vector<Option>& options = app.options();
  Outcome o;
  o.values.resize(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].defaultText.empty()) continue;
    // A switch is on by default only when its text is exactly "true"; options with no default keep
    // the zero value.
    base::Result<Value> v =
        Convert(options[i].kind, options[i].defaultText, options[i].defaultText == "true");
    if (v.err) return output(Outcome::Kind::Error, v.err.message());
    o.values[i] = std::move(v.value);
  }
  std::vector<bool> seen(options.size(), false);
  for (const Element& e : m.elements) {
    const Option& opt = options[e.option];
    // Both forms of a switch share one index, so "--x" together with "--no-x" counts as a repeat.
    if (seen[e.option])
      return output(Outcome::Kind::Error, "flag '" + opt.name + "' cannot be repeated");
    seen[e.option] = true;
    base::Result<Value> v = Convert(opt.kind, e.value, !e.negated);
    if (v.err) return output(Outcome::Kind::Error, v.err.message());
    o.values[e.option] = std::move(v.value);
  }
  return o;
}

}  // namespace flags
