// The description of one command-line option and the value it takes.
#pragma once

#include <cstdint>
#include <string>

namespace flags {

enum class Kind { Text, Switch, Duration, Integer };

struct Option {
  std::string name;          // long name, without dashes
  char shortLetter = 0;      // 0 when the option has no short form
  Kind kind = Kind::Switch;  //
  std::string defaultText;   // empty when the option has no default
  std::string help;
  bool hidden = false;  // accepted, but left out of the usage text

  bool takesValue() const { return kind != Kind::Switch; }
};

// One option's value: `text` for text options, `on` for switches, `number`
// for integers and for durations (nanoseconds). All zero until parsed.
struct Value {
  std::string text;
  bool on = false;
  int64_t number = 0;

  bool operator==(const Value&) const = default;
};

}  // namespace flags
