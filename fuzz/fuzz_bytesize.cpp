// Fuzzes the byte-size syntax of `max_size`: any text gives a count or an
// error, never a crash, and the results keep the syntax's promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logger/bytesize.h"

namespace {

bool isNumberByte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = logger::ParseByteSize(text);
  if (r.err) {
    check(r.value == 0);
    const std::string& msg = r.err.message();
    if (msg.starts_with("too large: ")) check(msg.substr(11) == text);
    return 0;
  }
  // A count needs a number first: no sign, no leading space.
  check(!text.empty() && isNumberByte(text[0]));
  // Plain digits without a unit are an exact count.
  if (size <= 15 && text.find_first_not_of("0123456789") == std::string_view::npos) {
    check(r.value == std::strtoull(std::string(text).c_str(), nullptr, 10));
  }
  // A unit does not change the number part: the same text with "b" appended
  // to a count without a unit means the same bytes.
  if (size <= 64 && text.find_first_not_of("0123456789.,") == std::string_view::npos) {
    auto withB = logger::ParseByteSize(std::string(text) + "b");
    check(!withB.err && withB.value == r.value);
  }
  return 0;
}
