/*
 * Hands out one token per Next() call, reading from three queues in a fixed order: values already
 * split off, the rest of a cluster of short options, then raw arguments. A value therefore comes
 * out right after its option. Expanding an arguments file puts its contents at the front of the
 * raw queue, so they are read in the place of the @ argument. The application is consulted for
 * short options alone, since only their spelling depends on whether they take a value.
 */
#include "lib/flags/tokenizer.h"

#include "base/quote.h"

namespace flags {
namespace {

// Arguments files may name further arguments files; a file that names itself
// must end in an error, not in endless expansion.
constexpr int kMaxFileDepth = 10;

}  // namespace

Tokenizer::Tokenizer(const Application& app, const std::vector<std::string>& args,
                     const ArgsFileReader& readFile)
    : app_(app), readFile_(readFile) {
  for (const std::string& a : args) raw_.push_back(Raw{a, 0});
}

Token Tokenizer::shortOption(std::string_view rest) {
  size_t len = 0;
  (void)base::DecodeRune(rest, len);
  // A lone "-" arrives here with nothing after the dash; its letter is then empty, whatever length
  // the decoder reports.
  if (rest.empty()) len = 0;
  std::string letter(rest.substr(0, len));
  rest.remove_prefix(len);
  Token t{Token::Type::Short, letter, "-" + letter};
  int i = app_.FindShort(letter);
  if (i < 0) return t;  // unknown: the matcher reports it, the rest is never read
  if (app_.options()[i].takesValue()) {
    if (!rest.empty()) pending_.push_back(Token{Token::Type::Arg, std::string(rest), {}});
  } else {
    // With switches a and b, "-ab" returns a now and leaves "b" here for the next call.
    cluster_.assign(rest);
  }
  return t;
}

Token Tokenizer::expand(const std::string& name, int depth) {
  if (name.empty())
    return Token{Token::Type::Error, "expected @ file to expand arguments from", {}};
  // Command-line arguments have depth 0, so ten nested files open and the eleventh is refused.
  if (depth >= kMaxFileDepth) {
    return Token{Token::Type::Error,
                 "failed to read arguments from " + base::Quote(name) +
                     ": arguments files nested too deeply",
                 {}};
  }
  ArgsFile f = readFile_ ? readFile_(name) : ArgsFile{ArgsFile::Status::OpenFailed, "no files", {}};
  switch (f.status) {
    case ArgsFile::Status::OpenFailed:
      return Token{Token::Type::Error,
                   "failed to open arguments file " + base::Quote(name) + ": " + f.reason,
                   {}};
    case ArgsFile::Status::ReadFailed:
      return Token{Token::Type::Error,
                   "failed to read arguments from " + base::Quote(name) + ": " + f.reason,
                   {}};
    case ArgsFile::Status::Ok: break;
  }
  // The cost adds up over every file read, so many small files meet the same bound as one large
  // file.
  for (const std::string& a : f.args) cost_ += a.size() + kArgOverhead;
  if (cost_ > kMaxArgsCost) {
    return Token{
        Token::Type::Error,
        "failed to read arguments from " + base::Quote(name) + ": " + std::string(kTooManyArgs),
        {}};
  }
  // Each push goes to the front, so walking backwards keeps the file's order.
  for (auto it = f.args.rbegin(); it != f.args.rend(); ++it) {
    raw_.push_front(Raw{std::move(*it), depth + 1});
  }
  return Token{};
}

Token Tokenizer::Next() {
  for (;;) {
    if (!pending_.empty()) {
      Token t = std::move(pending_.front());
      pending_.pop_front();
      return t;
    }
    if (!cluster_.empty()) {
      // shortOption() may write to cluster_ while its argument is still in use, so the text moves
      // to a local string first.
      std::string rest = std::move(cluster_);
      cluster_.clear();
      return shortOption(rest);
    }
    if (raw_.empty()) return Token{};
    Raw r = std::move(raw_.front());
    raw_.pop_front();
    const std::string& a = r.text;
    // Once "--" was seen, even inside a file, later "@x" and "--" are plain arguments.
    if (argsOnly_) return Token{Token::Type::Arg, a, {}};
    if (a == "--") {
      argsOnly_ = true;
      continue;
    }
    if (a.starts_with("--")) {
      // The first "=" splits: "--a=b=c" gives Long "a", then Arg "b=c", while "--a=" queues an
      // empty Arg.
      size_t eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos)
        pending_.push_back(Token{Token::Type::Arg, a.substr(eq + 1), {}});
      return Token{Token::Type::Long, name, "--" + name};
    }
    if (a.starts_with("-")) return shortOption(std::string_view(a).substr(1));
    if (a.starts_with("@")) {
      Token t = expand(a.substr(1), r.depth);
      if (t.type == Token::Type::Error) return t;
      continue;
    }
    return Token{Token::Type::Arg, a, {}};
  }
}

}  // namespace flags
