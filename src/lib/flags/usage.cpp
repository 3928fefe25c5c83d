/*
 * Lays out the help text in two columns, option forms on the left and wrapped help on the right.
 * Usage() passes over the options twice: the first pass picks the visible ones and finds the left
 * column's width, the second prints each row. Both passes build the form with OptionForm(), so
 * measured and printed text agree.
 */
#include "lib/flags/usage.h"

#include "base/quote.h"

namespace flags {
namespace {

constexpr size_t kIndent = 2;
constexpr size_t kPadding = 2;
// A left column this wide or wider puts its help text on the next line.
constexpr size_t kMaxLeftColumn = 30;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters, counting a byte that is not valid UTF-8 as one.
size_t charCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, len; i < s.size(); i += len, ++n) (void)base::DecodeRune(s.substr(i), len);
  return n;
}

}  // namespace

std::string Placeholder(const Option& option) {
  if (!option.defaultText.empty()) {
    return option.kind == Kind::Text ? base::Quote(option.defaultText) : option.defaultText;
  }
  std::string upper = option.name;
  // Only ASCII letters change, so "log-level" becomes "LOG-LEVEL".
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string OptionForm(const Option& option) {
  std::string form;
  if (option.shortLetter != 0) {
    form = std::string("-") + option.shortLetter + ", --" + option.name;
  } else {
    // Four spaces stand in for "-c, ", so the long names line up.
    form = "    --" + option.name;
  }
  if (option.takesValue()) form += "=" + Placeholder(option);
  return form;
}

std::vector<std::string> WrapWords(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t lineChars = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    size_t chars = charCount(word);
    // The signed comparison matters when the width is zero or negative: each word then gets its
    // own line, where an unsigned one would see a huge width. At width 10, "hello world" needs 5 +
    // 1 + 5 = 11 and breaks.
    if (lineChars > 0 && static_cast<long long>(lineChars + 1 + chars) > width) {
      lines.push_back(std::move(line));
      line.clear();
      lineChars = 0;
    }
    if (lineChars > 0) {
      line.push_back(' ');
      ++lineChars;
    }
    line.append(word);
    lineChars += chars;
  }
  // Empty text still yields one empty line, which Usage() relies on when it reads lines[0].
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string Usage(const Application& app, std::string_view appName, int width, bool all) {
  std::string out = "usage: ";
  out.append(appName);
  out += " [<flags>]\n\nFlags:\n";
  std::vector<const Option*> rows;
  size_t left = 0;
  for (const Option& o : app.options()) {
    if (o.hidden && !all) continue;
    rows.push_back(&o);
    size_t n = OptionForm(o).size();
    // Forms too wide for the column don't count, so one long option can't push all help to the
    // right.
    if (n > left && n < kMaxLeftColumn) left = n;
  }
  const std::string offset(kIndent + left + kPadding, ' ');
  // With left at 20 and a width of 80, the offset is 24 and the help gets 56.
  const int helpWidth = width - static_cast<int>(kIndent + left + kPadding);
  for (const Option* o : rows) {
    std::string form = OptionForm(*o);
    out.append(kIndent, ' ');
    out += form;
    // The check keeps the unsigned subtraction from wrapping for an overlong form.
    if (form.size() < left) out.append(left - form.size(), ' ');
    out.append(kPadding, ' ');
    if (form.size() >= kMaxLeftColumn) {
      out += '\n';
      out += offset;
    }
    std::vector<std::string> lines = WrapWords(o->help, helpWidth);
    out += lines[0];
    out += '\n';
    for (size_t k = 1; k < lines.size(); ++k) {
      out += offset;
      out += lines[k];
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

}  // namespace flags
