/*
 * Turns doubles into exposition text by taking the digits and exponent from std::to_chars and
 * laying them out again.
 */
#include "lib/prom/floatformat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace prom {

void AppendFloat(std::string& out, double f) {
  // Also true for -0, which so loses its sign.
  if (f == 0) {
    out += '0';
    return;
  }
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The shortest round-trip digits come from the scientific form.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int nd = static_cast<int>(digits.size());

  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  // 1234.5 has digits "12345" and exp 3, so dp is 4 and gives "1234" then ".5". 0.00015 has exp
  // -4, so dp is -3 and three zeros precede "15". 120000 has only two digits, so the first loop
  // pads with zeros.
  int dp = exp + 1;  // digits before the decimal point
  if (dp > 0) {
    for (int i = 0; i < dp; ++i) out += i < nd ? digits[i] : '0';
  } else {
    out += '0';
  }
  if (nd > dp) {
    out += '.';
    for (int i = dp; i < nd; ++i) out += i < 0 ? '0' : digits[i];
  }
}

std::string FormatFloat(double f) {
  std::string out;
  AppendFloat(out, f);
  return out;
}

}  // namespace prom
