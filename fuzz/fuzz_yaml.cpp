// Feeds arbitrary bytes to the configuration decoder for both records.
// Besides crashes and sanitizer reports it checks the decoder's promises: every
// error begins "yaml: ", and any error other than the mismatch list leaves
// the record exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/schema.h"
#include "config/settings.h"
#include "exporter/config.h"

namespace {

template <class R>
void check(const base::Error& err, const R& before, const R& after) {
  if (!err) return;
  std::string_view msg = err.message();
  if (!msg.starts_with("yaml: ")) std::abort();
  if (!msg.starts_with("yaml: unmarshal errors:\n  line ") && !(before == after)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  exporter::Config common = exporter::kDefaultConfig;
  check(config::DecodeCommonConfig(text, common), exporter::kDefaultConfig, common);

  const config::Settings start{"http://start", true};
  config::Settings settings = start;
  check(config::DecodeSettings(text, settings), start, settings);
  return 0;
}
