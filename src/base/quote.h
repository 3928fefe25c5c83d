// Double-quoted text with backslash escapes, as a %q placeholder prints it.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Quotes `text`: \" \\ \a \b \f \n \r \t \v, \xHH for a byte that is not valid
// UTF-8, \uHHHH or \UHHHHHHHH for other non-printable characters; printable
// characters (non-ASCII ones included) stay as they are.
std::string Quote(std::string_view text);

// Appends the escaped body of Quote(text) to `out`, without the quotes.
void AppendEscaped(std::string& out, std::string_view text);

// Decodes one UTF-8 sequence at the start of `s`. Returns the code point and
// sets `len`; an invalid or truncated sequence gives -1 with len 1.
int DecodeRune(std::string_view s, size_t& len);

}  // namespace base
