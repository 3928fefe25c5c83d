// The exposition formats, and writing gathered families in one of them, one
// family at a time.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace prom {

// The text format 0.0.4, or the MetricFamily message as varint-delimited
// protocol buffers, its text form or its one-line text form.
enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompact };

class Families;

size_t FamilyCount(const Families& families);

// Appends family `index` in `format` to `out`: the text format, a varint
// length and the message, the protocol-buffer text form or its one-line form
// (the last two each followed by a line end).
base::Error AppendFamily(std::string& out, const Families& families, size_t index, Format format);

}  // namespace prom
