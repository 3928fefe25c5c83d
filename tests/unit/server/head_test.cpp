/*
 * Checks the built-in icon byte by byte and then as served over HTTP. The first test reads the
 * header fields at their fixed offsets, the second compares the transparency mask with the alpha
 * channel pixel by pixel, and the last sends requests with several methods through a Recorder.
 */
#include "server/head.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recorder.h"

namespace server {
namespace {

using testing::MakeRequest;
using testing::Recorder;

// Reads size bytes, at most 4, with the lowest byte first. The bytes A8 10 00 00 give 168 + 16 *
// 256 = 4264. The cast to uint8_t comes first because a negative char would otherwise spread its
// sign over the higher bytes.
uint32_t le(std::string_view b, size_t off, size_t size) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint32_t(uint8_t(b[off + i])) << (8 * i);
  return v;
}

TEST(FaviconTest, HasTheIcoLayout) {
  std::string_view b = NewFavicon().Body();
  // 22 bytes of icon header and directory entry, 40 of bitmap header, 32 * 32 * 4 = 4096 of pixels
  // and 32 * 4 = 128 of mask.
  ASSERT_EQ(b.size(), 4286u);
  struct Field {
    const char* name;
    size_t offset, size;
    uint32_t want;
  };
  for (const Field& f : std::vector<Field>{
           {"reserved", 0, 2, 0},
           {"resource type", 2, 2, 1},
           {"number of images", 4, 2, 1},
           {"width", 6, 1, 32},
           {"height", 7, 1, 32},
           {"palette colours", 8, 1, 0},
           {"entry reserved", 9, 1, 0},
           {"colour planes", 10, 2, 1},
           {"bits per pixel", 12, 2, 32},
           {"image data size", 14, 4, 4264},
           {"image data offset", 18, 4, 22},
           {"bitmap header size", 22, 4, 40},
           {"bitmap width", 26, 4, 32},
           {"bitmap height (colour and mask rows)", 30, 4, 64},
           {"bitmap planes", 34, 2, 1},
           {"bitmap bits per pixel", 36, 2, 32},
           {"compression", 38, 4, 0},
           {"bitmap image size", 42, 4, 4096},
           {"horizontal resolution", 46, 4, 8504},
           {"vertical resolution", 50, 4, 8504},
           {"colours used", 54, 4, 0},
           {"important colours", 58, 4, 0},
       }) {
    EXPECT_EQ(le(b, f.offset, f.size), f.want) << f.name << " at " << f.offset;
  }
}

// The mask marks exactly the fully transparent pixels, and the picture uses
// its alpha channel: transparent corners, an opaque middle, soft edges.
TEST(FaviconTest, MaskAgreesWithAlpha) {
  std::string_view b = NewFavicon().Body();
  auto alpha = [&](int row, int col) {  // row 0 is the bottom row
    // Pixels start at 22 + 40 = 62 and take four bytes each, with alpha as the last of the four.
    return uint8_t(b[62 + (row * 32 + col) * 4 + 3]);
  };
  auto masked = [&](int row, int col) {
    // The mask follows the pixels at 62 + 4096 = 4158, with 4 bytes per row and the leftmost pixel
    // in the highest bit. Column 10 is therefore bit 5 of the row's second byte.
    return (uint8_t(b[4158 + row * 4 + col / 8]) >> (7 - col % 8)) & 1;
  };
  int soft = 0;
  for (int row = 0; row < 32; ++row) {
    for (int col = 0; col < 32; ++col) {
      EXPECT_EQ(masked(row, col), alpha(row, col) == 0 ? 1 : 0) << row << "," << col;
      soft += alpha(row, col) != 0 && alpha(row, col) != 255;
    }
  }
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_GT(soft, 0);
}

TEST(FaviconTest, ServesTheBytesForAnyMethod) {
  favicon icon = NewFavicon();
  for (const char* method : {"GET", "HEAD", "POST", "DELETE"}) {
    Recorder w;
    icon.ServeHTTP(w, MakeRequest("/favicon.ico", method));
    EXPECT_EQ(w.status, 200) << method;
    // The handler writes the full body for HEAD as well; it does not look at the method.
    EXPECT_EQ(w.body, icon.Body()) << method;
    ASSERT_EQ(w.header.All().size(), 1u) << method;
    EXPECT_EQ(w.header.Get("Content-Type"), "image/x-icon") << method;
  }
}

}  // namespace
}  // namespace server
