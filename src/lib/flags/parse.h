// Parsing a command line against an application's options. Pure apart from
// the arguments-file reader it is given: the outcome says what to print and
// which values to keep, and nothing is applied by the parse itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/args_file.h"
#include "lib/flags/option.h"

namespace flags {

struct Environment {
  ArgsFileReader readFile;  // how "@file" arguments are read
  int usageWidth = 80;      // line width of the usage text (standard error)
  int outputWidth = 80;     // line width of the long help (standard output)
};

struct Outcome {
  enum class Kind {
    Values,  // success: `values` holds one value per option, in option order
    Error,   // `text` is the message; the process ends with status 1
    Usage,   // `text` goes to standard error; status 0
    Output,  // a generator's `text` goes to standard output; status 0
  };
  Kind kind = Kind::Values;
  std::string text;
  std::vector<Value> values;
};

// Parses `args` (the arguments after the program path). `appName` appears in
// the usage text and the generated scripts.
Outcome Parse(const Application& app, std::string_view appName,
              const std::vector<std::string>& args, const Environment& env);

}  // namespace flags
