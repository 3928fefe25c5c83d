// The set of options one program accepts, in the order the usage text lists
// them. It always starts with `help` and the parser's built-in generators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lib/flags/option.h"

namespace flags {

// Positions of the options every application starts with.
enum Builtin : int {
  kHelp = 0,
  kHelpLong,
  kHelpMan,
  kCompletionBash,
  kCompletionScriptBash,
  kCompletionScriptZsh,
  kBuiltinCount,
};

class Application {
 public:
  Application();

  // Appends an option; a name or letter already in use is refused.
  base::Error Add(Option option);
  // Gives an existing option its short letter.
  base::Error SetShort(std::string_view name, char letter);

  // One line saying what the program is, for the man page's NAME section.
  void SetSummary(std::string_view summary) { summary_ = summary; }
  const std::string& summary() const { return summary_; }

  const std::vector<Option>& options() const { return options_; }
  // Index of the option with this long name, or -1.
  int Find(std::string_view name) const;
  // Index of the option whose short letter is exactly `letter`, or -1.
  int FindShort(std::string_view letter) const;

 private:
  base::Error checkLetter(char letter) const;
  std::vector<Option> options_;
  std::string summary_;
};

}  // namespace flags
