/*
 * Keeps command-line options in one vector, which starts with the built-in help and completion
 * options. Additions and short-letter changes are checked against it first, so a refused one
 * leaves the list as it was. Lookups scan linearly and return an index, or -1 for no match.
 */
#include "lib/flags/application.h"

#include <string>

namespace flags {

// The built-ins are appended without the checks in Add. Being there first, they reserve their
// names: adding another "help" fails as registered twice.
Application::Application() {
  auto builtin = [this](const char* name, const char* help, bool hidden) {
    Option o;
    o.name = name;
    o.help = help;
    o.hidden = hidden;
    options_.push_back(std::move(o));
  };
  builtin("help", "Show context-sensitive help (also try --help-long and --help-man).", false);
  builtin("help-long", "Generate long help.", true);
  builtin("help-man", "Generate a man page.", true);
  builtin("completion-bash", "Output possible completions for the given args.", true);
  builtin("completion-script-bash", "Generate completion script for bash.", true);
  builtin("completion-script-zsh", "Generate completion script for ZSH.", true);
}

base::Error Application::checkLetter(char letter) const {
  // Zero means no short letter, so many options may share it.
  if (letter == 0) return {};
  // A dash would make "--" ambiguous; anything outside printable ASCII cannot be typed reliably.
  if (letter == '-' || letter <= ' ' || letter > '~') {
    return base::Error(std::string("invalid short letter for an option: ") + letter);
  }
  if (FindShort(std::string_view(&letter, 1)) >= 0) {
    return base::Error(std::string("short letter registered twice: ") + letter);
  }
  return {};
}

base::Error Application::Add(Option option) {
  if (option.name.empty() || option.name.find('=') != std::string::npos) {
    return base::Error("invalid option name: " + option.name);
  }
  if (Find(option.name) >= 0) return base::Error("option registered twice: " + option.name);
  if (base::Error err = checkLetter(option.shortLetter)) return err;
  options_.push_back(std::move(option));
  return {};
}

// Zero removes the letter. A letter already in use is refused, even when this same option holds
// it.
base::Error Application::SetShort(std::string_view name, char letter) {
  int i = Find(name);
  if (i < 0) return base::Error("no option to give a short letter: " + std::string(name));
  if (base::Error err = checkLetter(letter)) return err;
  options_[i].shortLetter = letter;
  return {};
}

int Application::Find(std::string_view name) const {
  for (size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

int Application::FindShort(std::string_view letter) const {
  // Without the zero test, a NUL character would match the first option that has no short letter.
  if (letter.size() != 1 || letter[0] == 0) return -1;
  for (size_t i = 0; i < options_.size(); ++i) {
    if (options_[i].shortLetter == letter[0]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace flags
