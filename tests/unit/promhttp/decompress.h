// Decoders for checking compressed bodies: each expects one complete stream
// and nothing after it.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

namespace promhttp::testing {

// Inflates through a 4 KB buffer for as long as inflate reports Z_OK. A truncated stream cannot
// loop forever: with no input left inflate makes no progress and returns Z_BUF_ERROR, which fails
// the Z_STREAM_END check. Bytes left in avail_in reveal data after the stream.
inline std::string gunzip(const std::string& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);  // gzip wrapper only
  std::string out;
  char buf[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  return out;
}

inline std::string unzstd(const std::string& in) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  char buf[4096];
  // Starts nonzero so that an empty input, which skips the loop, fails the check below instead of
  // passing as a complete frame.
  size_t rc = 1;
  while (input.pos < input.size) {
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(d, &output, &input);
    if (ZSTD_isError(rc)) break;
    out.append(buf, output.pos);
  }
  EXPECT_EQ(rc, 0u) << "frame complete";
  ZSTD_freeDCtx(d);
  return out;
}

}  // namespace promhttp::testing
