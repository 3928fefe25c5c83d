/*
 * Builds the man page, the two shell completion scripts and the candidate list as plain strings;
 * nothing is printed or run here. The scripts and CompletionCandidates form a loop: a sourced
 * script runs the program with --completion-bash and the words typed so far, and offers the lines
 * it gets back. An empty answer has a meaning, as both scripts then fall back to file names.
 */
#include "lib/flags/generators.h"

#include "lib/flags/usage.h"

namespace flags {
namespace {

// Text for roff: backslashes and dashes escaped, so that options render as
// plain minus signs.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\n':
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

// A text line that no roff reader takes for a request.
std::string roffLine(std::string_view text) {
  std::string out = roff(text);
  // The guard goes in after escaping, or its own backslash would be escaped as well.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out + "\n";
}

// An argument of a roff request, in double quotes.
std::string roffArg(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\(dq"; break;
      case '\\': out += "\\e"; break;
      case '-': out += "\\-"; break;
      case '\n':
      case '\r': out += ' '; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// A word that the shell reads back as exactly `s`.
std::string shellQuote(std::string_view s) {
  bool plain = !s.empty();
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.' || c == '/' || c == '+';
    plain = plain && ok;
  }
  if (plain) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A quote cannot stand inside single quotes, so it closes them, adds an escaped one and
      // reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A shell function name made from the program name.
std::string functionName(std::string_view appName) {
  std::string f = "_";
  for (char c : appName) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    f += ok ? c : '_';
  }
  return f + "_complete";
}

// Whether a word, typed before the one being completed, is an option that
// still waits for its value.
bool expectsValue(const Application& app, std::string_view w) {
  if (w.starts_with("--")) {
    if (w.find('=') != std::string_view::npos) return false;
    int i = app.Find(w.substr(2));
    return i >= 0 && app.options()[i].takesValue();
  }
  if (w.size() < 2 || w[0] != '-') return false;
  // A cluster of switches may end in a short option that takes a value.
  for (size_t k = 1; k < w.size(); ++k) {
    int i = app.FindShort(w.substr(k, 1));
    if (i < 0) return false;
    // The first letter that takes a value owns the rest of the word: if "o" is such a letter, "-o"
    // still waits, while "-ofile" already has its value.
    if (app.options()[i].takesValue()) return k + 1 == w.size();
  }
  return false;
}

}  // namespace

std::string ManPage(const Application& app, std::string_view appName) {
  std::string out;
  out +=
      ".TH " + roffArg(upper(appName)) + " \"1\" \"\" " + roffArg(appName) + " \"User Commands\"\n";
  std::string name(appName);
  if (!app.summary().empty()) name += " - " + app.summary();
  out += ".SH \"NAME\"\n" + roffLine(name);
  out += ".SH \"SYNOPSIS\"\n\\fB" + roff(appName) + "\\fR [<flags>]\n";
  out += ".SH \"OPTIONS\"\n";
  for (const Option& o : app.options()) {
    // Hidden options are listed here too, unlike in the completion candidates.
    out += ".TP\n\\fB";
    if (o.shortLetter != 0) out += roff(std::string("-") + o.shortLetter) + "\\fR, \\fB";
    out += roff("--" + o.name) + "\\fR";
    if (o.takesValue()) out += "=\\fI" + roff(Placeholder(o)) + "\\fR";
    out += "\n" + roffLine(o.help);
  }
  return out;
}

std::string BashCompletionScript(std::string_view appName) {
  std::string fn = functionName(appName);
  std::string out = "# bash completion for " + std::string(appName) + "; load it with: source <(" +
                    shellQuote(appName) + " --completion-script-bash)\n";
  // Splitting on newlines only keeps each candidate line whole, and "~/" is replaced by hand
  // because a quoted "$cmd" gets no tilde expansion.
  out += fn + R"SH(() {
  local cur="${COMP_WORDS[COMP_CWORD]}" cmd="${COMP_WORDS[0]}" IFS=$'\n'
  [[ $cmd == "~/"* ]] && cmd="$HOME/${cmd#"~/"}"
  COMPREPLY=($(compgen -W "$("$cmd" --completion-bash "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)" -- "$cur"))
}
)SH";
  // "-o default" brings file names when the function leaves no reply, and "--" keeps a name with a
  // leading dash from being read as an option.
  out += "complete -o default -F " + fn + " -- " + shellQuote(appName) + "\n";
  return out;
}

std::string ZshCompletionScript(std::string_view appName) {
  std::string fn = functionName(appName);
  std::string out = "#compdef " + std::string(appName) + "\n# zsh completion for " +
                    std::string(appName) + "; load it with: source <(" + shellQuote(appName) +
                    " --completion-script-zsh)\n";
  // The Q flag strips the shell quoting from the typed words, so the program sees them as it would
  // in a real run. compinit defines compdef, so it has to be loaded before the last line calls it.
  out += fn + R"SH(() {
  local -a candidates
  candidates=(${(f)"$(${~words[1]} --completion-bash "${(Q@)words[2,CURRENT]}" 2>/dev/null)"})
  if (( ${#candidates} )); then
    compadd -- "${candidates[@]}"
  else
    _files
  fi
}
if (( ! $+functions[compdef] )); then
  autoload -Uz compinit && compinit -i
fi
)SH";
  out += "compdef " + fn + " " + shellQuote(appName) + "\n";
  return out;
}

std::string CompletionCandidates(const Application& app, const std::vector<std::string>& words) {
  std::string_view cur = words.empty() ? std::string_view() : std::string_view(words.back());
  // Only the earlier words count here: a last word "--" may still be the start of an option and
  // can be completed.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "--") return {};
  }
  if (words.size() >= 2 && expectsValue(app, words[words.size() - 2])) return {};
  if (!cur.empty() && cur[0] != '-') return {};
  std::string out;
  auto offer = [&](const std::string& c) {
    if (c.starts_with(cur)) out += c + "\n";
  };
  for (const Option& o : app.options()) {
    if (!o.hidden) offer("--" + o.name);
  }
  // The negated forms appear only once "--no-" is typed out, and only for switches, since the
  // parser refuses them for options that take a value.
  if (cur.starts_with("--no-")) {
    for (const Option& o : app.options()) {
      if (!o.hidden && !o.takesValue()) offer("--no-" + o.name);
    }
  }
  return out;
}

}  // namespace flags
