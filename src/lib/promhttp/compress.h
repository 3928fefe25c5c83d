// BodyEncoder, the response body on its way out: passed through as is, or
// compressed with gzip or zstd, and handed on in pieces of bounded size.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/promhttp/negotiate.h"

namespace promhttp {

class BodyEncoder {
 public:
  // Takes output pieces; false when the receiver cannot take more.
  using Sink = std::function<bool(std::string_view)>;
  virtual ~BodyEncoder() = default;
  // False once the sink refused a piece: nothing more is sent after that.
  virtual bool Write(std::string_view data) = 0;
  // Ends the coding and sends what is left.
  virtual bool Finish() = 0;
};

// gzip at zlib's default level, zstd at level 1 (its fastest regular level).
// Null when the coder cannot be set up.
std::unique_ptr<BodyEncoder> NewBodyEncoder(Coding coding, BodyEncoder::Sink sink);

}  // namespace promhttp
