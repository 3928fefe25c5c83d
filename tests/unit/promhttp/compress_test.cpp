#include "lib/promhttp/compress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "decompress.h"

namespace promhttp {
namespace {

// What an encoder handed to its sink.
struct Sent {
  std::string bytes;
  int calls = 0;
  size_t maxPiece = 0;
};

std::string decode(Coding coding, const std::string& bytes) {
  switch (coding) {
    case Coding::Gzip: return testing::gunzip(bytes);
    case Coding::Zstd: return testing::unzstd(bytes);
    case Coding::Identity: break;
  }
  return bytes;
}

std::string exposition(size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) {
    out += "# HELP g" + std::to_string(i) + " Some gauge.\n# TYPE g" + std::to_string(i) +
           " gauge\ng" + std::to_string(i) + "{l=\"v\"} " + std::to_string(i * 7) + "\n";
  }
  out.resize(bytes);
  return out;
}

// Bytes that do not compress, so that the coders' output outgrows their buffers.
std::string noise(size_t bytes) {
  std::mt19937 rng(7);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Equal bytes; a difference is shown by where it starts, not by megabytes of text.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes for " << want.size() << ", first difference at byte " << at;
}

// Cuts `text` into pieces of the given sizes, in turn, until it is used up.
std::vector<std::string> cut(const std::string& text, std::vector<size_t> sizes) {
  std::vector<std::string> out;
  for (size_t at = 0, i = 0; at < text.size(); ++i) {
    size_t n = sizes[i % sizes.size()];
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

// Small writes are gathered before they reach the sink; writes larger than
// any buffer go through at once; both may follow each other in any order.
// Whichever way the body arrives, what comes out decodes to it.
TEST(BodyEncoder, EveryWayOfWritingDecodesToTheBody) {
  constexpr size_t kMiB = 1 << 20;
  const std::string text = exposition(kMiB), bytes = noise(kMiB);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"nothing", {}},
      {"empty pieces", {"", "", ""}},
      {"one small piece", {text.substr(0, 100)}},
      {"many small pieces", cut(text, {100})},
      {"one piece larger than any buffer", {bytes}},
      {"small, large, small", cut(bytes, {10, 300 * 1024, 1, 0, 100 * 1024})},
      {"small pieces of noise", cut(bytes.substr(0, 300 * 1024), {1000, 3})},
      {"large pieces of text", cut(text, {200 * 1024})},
  };
  for (Coding coding : {Coding::Identity, Coding::Gzip, Coding::Zstd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(CodingName(coding)) + ": " + c.name);
      Sent sent;
      auto encoder = NewBodyEncoder(coding, [&sent](std::string_view piece) {
        ++sent.calls;
        sent.bytes.append(piece);
        sent.maxPiece = std::max(sent.maxPiece, piece.size());
        return true;
      });
      ASSERT_NE(encoder, nullptr);
      std::string want;
      for (const std::string& p : c.pieces) {
        ASSERT_TRUE(encoder->Write(p));
        want += p;
      }
      ASSERT_TRUE(encoder->Finish());
      EXPECT_TRUE(sameBytes(decode(coding, sent.bytes), want));
      if (c.pieces.size() >= 1000) {
        EXPECT_LT(sent.calls * 100, static_cast<int>(c.pieces.size())) << "small writes gathered";
      }
      if (coding != Coding::Identity) {
        EXPECT_LE(sent.maxPiece, 256u * 1024) << "output in bounded pieces";
      }
    }
  }
}

// Once the sink refuses, the encoder sends nothing more and says so.
TEST(BodyEncoder, StopsAtTheFirstRefusal) {
  const std::string bytes = noise(1 << 20);
  for (Coding coding : {Coding::Identity, Coding::Gzip, Coding::Zstd}) {
    for (int refuseAt : {1, 2}) {
      SCOPED_TRACE(std::string(CodingName(coding)) + ", refused at call " +
                   std::to_string(refuseAt));
      int calls = 0;
      auto encoder = NewBodyEncoder(coding, [&](std::string_view) { return ++calls < refuseAt; });
      ASSERT_NE(encoder, nullptr);
      bool ok = true;
      for (const std::string& p : cut(bytes, {100, 300 * 1024})) ok = encoder->Write(p) && ok;
      ok = encoder->Finish() && ok;
      EXPECT_FALSE(ok);
      EXPECT_EQ(calls, refuseAt);
      EXPECT_FALSE(encoder->Write("more"));
      EXPECT_FALSE(encoder->Finish());
      EXPECT_EQ(calls, refuseAt);
    }
  }
}

}  // namespace
}  // namespace promhttp
