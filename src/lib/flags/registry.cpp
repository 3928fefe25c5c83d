/*
 * Collects option declarations, builds one application from them and writes the parsed values
 * where the handles read them. Declare and DeclareShort only record; the first call that needs the
 * application sorts and applies what was recorded, and a declaration after that aborts the
 * process. ParseCommandLine then either stores the values or prints a text and ends the process.
 */
#include "lib/flags/registry.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "lib/flags/parse.h"

namespace flags {
namespace {

struct Declaration {
  int rank;
  Option option;
  Value* value;     // null for a short letter given to another unit's option
  char letter = 0;  // for a short letter
};

struct Registry {
  std::vector<Declaration> declarations;
  std::deque<Value> values;  // stable addresses for the handles
  std::optional<Application> app;
  std::vector<Value*> slots;  // per option of `app`; null for the parser's own
};

Registry& registry() {
  // Built on first use, so it exists whichever file's static initialiser declares first.
  static Registry r;
  return r;
}

[[noreturn]] void fatal(const std::string& message) {
  std::string line = "flags: " + message + "\n";
  (void)!::write(2, line.data(), line.size());
  std::abort();
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried and a short one continues with the rest; other failures drop
    // the remaining bytes, and the caller is not told.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void finish(int status) {
  // _exit runs no static destructors or exit handlers and need not flush streams, so buffered
  // output is flushed first.
  std::fflush(nullptr);
  ::_exit(status);
}

// Applies the declarations once, in rank order; later declarations are a bug.
Registry& built() {
  Registry& r = registry();
  if (r.app) return r;
  r.app.emplace();
  // The null entries for the built-in options keep slot i and option i in step.
  r.slots.assign(r.app->options().size(), nullptr);
  // Stability keeps declaration order among equal ranks. A short letter must sort after the option
  // it names, as SetShort works on an existing one.
  std::stable_sort(r.declarations.begin(), r.declarations.end(),
                   [](const Declaration& a, const Declaration& b) { return a.rank < b.rank; });
  for (Declaration& d : r.declarations) {
    utils::Error err = d.value ? r.app->Add(d.option) : r.app->SetShort(d.option.name, d.letter);
    if (err) fatal(err.message());
    // A short letter adds no option, so a slot for it would shift later values to the wrong
    // handles.
    if (d.value) r.slots.push_back(d.value);
  }
  return r;
}

}  // namespace

Flag Declare(int rank, std::string name, char shortLetter, Kind kind, std::string defaultText,
             std::string help) {
  Registry& r = registry();
  if (r.app) fatal("option declared after the command line was built: " + name);
  Value* v = &r.values.emplace_back();
  Option o;
  o.name = std::move(name);
  o.shortLetter = shortLetter;
  o.kind = kind;
  o.defaultText = std::move(defaultText);
  o.help = std::move(help);
  r.declarations.push_back(Declaration{rank, std::move(o), v});
  return Flag(v);
}

void DeclareShort(int rank, std::string name, char letter) {
  Registry& r = registry();
  if (r.app) fatal("short letter declared after the command line was built: " + name);
  Option o;
  o.name = std::move(name);
  r.declarations.push_back(Declaration{rank, std::move(o), nullptr, letter});
}

// The first call fixes the set of options, so making it from a static initialiser would cause
// later declarations to abort.
const Application& CommandLine() { return *built().app; }

std::string AppName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

int OutputWidth(int fd) {
  if (const char* cols = std::getenv("COLUMNS")) {
    std::string_view s(cols);
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    bool number =
        !digits.empty() && digits.size() <= 18 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      long long v = std::stoll(std::string(s));
      // Anything wider than this never wraps anyway.
      return static_cast<int>(std::clamp<long long>(v, -1'000'000, 1'000'000));
    }
  }
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) return ws.ws_col == 0 ? 80 : ws.ws_col;
  return 80;
}

void ParseCommandLine(const std::vector<std::string>& argv, std::string_view fallbackName) {
  Registry& r = built();
  std::string name = argv.empty() ? std::string() : AppName(argv[0]);
  if (name.empty()) name = fallbackName;
  std::vector<std::string> args;
  if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
  Environment env{ReadArgsFile, OutputWidth(2), OutputWidth(1)};
  Outcome o = Parse(*r.app, name, args, env);
  // finish does not return, so no case runs into the next.
  switch (o.kind) {
    case Outcome::Kind::Error:
      writeAll(2, name + ": error: " + o.text + ", try --help\n");
      finish(1);
    case Outcome::Kind::Usage: writeAll(2, o.text); finish(0);
    case Outcome::Kind::Output: writeAll(1, o.text); finish(0);
    case Outcome::Kind::Values: break;
  }
  // Parse returns one value per option in option order, so the indexes match; the values of the
  // built-in options are dropped.
  for (size_t i = 0; i < r.slots.size(); ++i) {
    if (r.slots[i]) *r.slots[i] = std::move(o.values[i]);
  }
}

}  // namespace flags
