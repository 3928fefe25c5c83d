// Fuzzes the command-line parser on the exporter's own option table: arguments and
// arguments files come from the input, and nothing may crash, hang or differ
// between two parses of the same command line.
//
// Input: arguments separated by NUL bytes; after the first double NUL, the
// bytes that every arguments file holds (except "missing", which cannot be
// opened, and names ending in "/", which read like directories).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/options.h"
#include "lib/flags/args_file.h"
#include "lib/flags/convert.h"
#include "lib/flags/parse.h"
#include "base/uri.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const flags::Application& app = config::CommandLine();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view argText = in;
  std::string_view fileText;
  if (size_t split = in.find(std::string_view("\0\0", 2)); split != std::string_view::npos) {
    argText = in.substr(0, split);
    fileText = in.substr(split + 2);
  }
  std::vector<std::string> args;
  while (!argText.empty()) {
    size_t nul = argText.find('\0');
    args.emplace_back(argText.substr(0, nul));
    if (nul == std::string_view::npos) break;
    argText.remove_prefix(nul + 1);
  }

  flags::ArgsFileReader files = [fileText](const std::string& path) {
    if (path == "missing") {
      return flags::ArgsFile{flags::ArgsFile::Status::OpenFailed, "no such file or directory", {}};
    }
    if (!path.empty() && path.back() == '/') {
      return flags::ArgsFile{flags::ArgsFile::Status::ReadFailed, "is a directory", {}};
    }
    return flags::SplitArgsFile(fileText);
  };
  flags::Environment env{files, static_cast<int>(size % 200) - 20, 80};

  flags::Outcome a = flags::Parse(app, "fuzz", args, env);
  flags::Outcome b = flags::Parse(app, "fuzz", args, env);
  if (a.kind != b.kind || a.text != b.text || a.values != b.values) std::abort();
  switch (a.kind) {
    case flags::Outcome::Kind::Values:
      if (a.values.size() != app.options().size()) std::abort();
      break;
    case flags::Outcome::Kind::Usage:
      if (!a.text.starts_with("usage: fuzz [<flags>]\n")) std::abort();
      break;
    case flags::Outcome::Kind::Error:
      if (a.text.empty()) std::abort();
      break;
    case flags::Outcome::Kind::Output: break;
  }

  // The value parsers on their own, on every argument.
  for (const std::string& arg : args) {
    (void)flags::ParseInteger(arg);
    (void)base::ValidateURI(arg);
  }
  return 0;
}
