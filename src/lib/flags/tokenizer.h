// Splits command-line arguments into option and argument tokens, expanding
// arguments files on the way.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "lib/flags/application.h"
#include "lib/flags/args_file.h"

namespace flags {

struct Token {
  enum class Type { End, Long, Short, Arg, Error };
  Type type = Type::End;
  // Long: the name before any "="; Short: the letter (one character, or one
  // byte that is not UTF-8); Arg: the argument; Error: the message.
  std::string value;
  // Long and Short: the option as typed, with its dashes ("--no-config", "-c").
  std::string typed;
};

// Reads tokens left to right. The application decides how a short option
// continues: a switch reads the rest of its argument as further short
// options, an option with a value takes the rest as that value.
class Tokenizer {
 public:
  Tokenizer(const Application& app, const std::vector<std::string>& args,
            const ArgsFileReader& readFile);

  Token Next();

 private:
  struct Raw {
    std::string text;
    int depth;  // how many arguments files deep it came from
  };
  Token shortOption(std::string_view rest);
  Token expand(const std::string& name, int depth);

  const Application& app_;
  const ArgsFileReader& readFile_;
  std::deque<Raw> raw_;
  std::deque<Token> pending_;
  std::string cluster_;  // short options still to read after a switch
  size_t cost_ = 0;      // of all arguments taken from files so far
  bool argsOnly_ = false;
};

}  // namespace flags
