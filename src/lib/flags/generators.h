// The outputs of the built-in generator options: a man page, completion
// scripts for bash and zsh, and the completion candidates those scripts ask for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/flags/application.h"

namespace flags {

// A man page (section 1) in roff listing every option.
std::string ManPage(const Application& app, std::string_view appName);

// Scripts that, once sourced, complete the program's options by running
// `<program> --completion-bash <words so far>`.
std::string BashCompletionScript(std::string_view appName);
std::string ZshCompletionScript(std::string_view appName);

// The candidates for the last of `words` (the words typed after the program
// name, the one being completed last), one per line. An option expecting a
// value or a word after "--" gets none, so that the shell completes file names.
std::string CompletionCandidates(const Application& app, const std::vector<std::string>& words);

}  // namespace flags
