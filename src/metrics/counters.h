// Counting rules for the output of the host commands. They take the output in
// pieces as it arrives, so an hour of journal never has to sit in memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace metrics {

// The number of newline characters: one per process that pgrep lists.
int64_t CountNewlines(std::string_view output);

struct LoginCounts {
  int64_t success = 0;  // lines containing "Accepted"
  int64_t failed = 0;   // lines containing "Failed" but not "Accepted"

  bool operator==(const LoginCounts&) const = default;
};

// Counts journal lines fed in pieces that may split lines and words anywhere.
// Words match with exact case, anywhere in a line.
class LoginCounter {
 public:
  void Feed(std::string_view piece);
  // Ends the output: a last line without a newline counts like any other.
  LoginCounts Finish();

 private:
  static constexpr size_t kCarry = 7;  // one byte short of the longer word

  void scan(std::string_view part);
  void countWholeLines(std::string_view lines);
  void endLine();

  LoginCounts counts_;
  // The current line so far, reduced to what a word crossing into the next
  // piece needs: whether each word was seen, and its last few bytes.
  bool accepted_ = false;
  bool failed_ = false;
  char carry_[kCarry] = {};
  size_t carryLen_ = 0;
};

// The counts of a whole output at once.
LoginCounts CountLogins(std::string_view output);

}  // namespace metrics
