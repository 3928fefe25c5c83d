// Writing gathered families in an exposition format, one family at a time.
#pragma once

#include <cstddef>
#include <string>

#include "lib/prom/negotiate.h"
#include "utils/error.h"

namespace prom {

class Families;

size_t FamilyCount(const Families& families);

// Appends family `index` in `format` to `out`: the text format, a varint
// length and the message, the protocol-buffer text form or its one-line form
// (the last two each followed by a line end).
utils::Error AppendFamily(std::string& out, const Families& families, size_t index, Format format);

}  // namespace prom
