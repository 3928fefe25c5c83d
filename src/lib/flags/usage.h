// The usage text of -h/--help and the long help of --help-long.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/flags/application.h"

namespace flags {

// The left column of an option's row: "-c, --config=\"/etc/x.yaml\"",
// "    --insecure", "-s, --scrape_uri=SCRAPE_URI".
std::string OptionForm(const Option& option);

// The text an option with a value shows for it: its default (quoted for text
// options) or, without a default, its long name in capitals.
std::string Placeholder(const Option& option);

// Splits a text into lines of at most `width` characters, breaking between
// words only; a word longer than the width gets a line of its own.
std::vector<std::string> WrapWords(std::string_view text, int width);

// The usage text for a total line width. Hidden options appear only when
// `all` is set (the long help).
std::string Usage(const Application& app, std::string_view appName, int width, bool all);

}  // namespace flags
