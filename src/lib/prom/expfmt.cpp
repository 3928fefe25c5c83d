/*
 * Writes one gathered family at a time to the end of a caller's string, in the chosen exposition
 * format. The text format is left to AppendText; the others use protobuf's own serializers.
 */
#include "lib/prom/expfmt.h"

#include <google/protobuf/text_format.h>

#include "lib/prom/families.h"
#include "lib/prom/textformat.h"

namespace prom {
namespace {

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02.
void appendVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

}  // namespace

size_t FamilyCount(const Families& families) { return families.items.size(); }

base::Error AppendFamily(std::string& out, const Families& families, size_t index, Format format) {
  // at() throws std::out_of_range for a bad index.
  const dto::MetricFamily& family = families.items.at(index);
  switch (format) {
    case Format::Text: return AppendText(out, family);
    case Format::ProtoDelimited: {
      appendVarint(out, family.ByteSizeLong());
      if (!family.AppendToString(&out)) return base::Error("cannot encode metric family");
      return {};
    }
    case Format::ProtoText: {
      // PrintToString replaces its target's contents, hence the separate string.
      std::string text;
      if (!google::protobuf::TextFormat::PrintToString(family, &text)) {
        return base::Error("cannot encode metric family");
      }
      out += text;
      out += '\n';
      return {};
    }
    case Format::ProtoCompact:
      out += family.ShortDebugString();
      out += '\n';
      return {};
  }
  return base::Error("unknown exposition format");
}

}  // namespace prom
