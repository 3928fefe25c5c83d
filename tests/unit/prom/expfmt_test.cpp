/*
 * Checks how gathered metric families are written out, as plain text and in three protobuf forms,
 * and how single numbers are formatted. Most tests share one set of families, which passes through
 * a real registry, so the encoders see it sorted and merged as a gather leaves it. That set is
 * encoded into one string, then compared with a golden file or decoded again and compared message
 * by message. The remaining tests feed small hand-made inputs to pin down edge cases and refusals.
 */
#include "lib/prom/expfmt.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lib/prom/families.h"
#include "lib/prom/floatformat.h"
#include "lib/prom/registry.h"
#include "test_collector.h"

namespace prom {
namespace {

// Message equality where NaN equals NaN (one of the samples is NaN).
bool same(const dto::MetricFamily& a, const dto::MetricFamily& b) {
  // The differencer keeps only a pointer to the comparator, so the comparator is declared first
  // and outlives it.
  google::protobuf::util::DefaultFieldComparator cmp;
  cmp.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer d;
  d.set_field_comparator(&cmp);
  return d.Compare(a, b);
}

// A small set of families of every kind, pushed out of order.
std::shared_ptr<const Families> sampleFamilies() {
  // The help holds a backslash and a newline to exercise escaping. Labels come out sorted by name,
  // so the constant "code" precedes "path".
  auto reqs =
      NewDesc("a_requests_total", "Requests \\ served\nper path.", {"path"}, {{"code", "200"}});
  auto temp = NewDesc("b_temp", "Temperature \"inside\".", {});
  auto lat = NewDesc("c_latency", "Latency.", {});
  auto size = NewDesc("d_size", "Size.", {}, {{"zone", "eu"}});
  auto misc = NewDesc("e_misc", "Odd values.", {"kind"});
  auto stamped = NewConstMetric(temp, MetricType::Gauge, -1.5e-7).value;
  stamped.timestampMs = 1700000000000;
  // Gathering sorts these into families a to e, and the tests index them by that order. Inside
  // a_requests_total "/a\b" sorts before "/x", and the histogram's buckets, given as 2.5 then 1,
  // come out ascending.
  std::vector<Sample> samples = {
      NewConstMetric(misc, MetricType::Untyped, 123456, {"d"}).value,
      NewConstHistogram(size, 7, 12.5, {{2.5, 5}, {1, 2}}).value,
      NewConstMetric(reqs, MetricType::Counter, 1e6, {"/x \"q\"\n"}).value,
      stamped,
      NewConstSummary(lat, 100, 42.125, {{0.99, 1.5}, {0.5, 0.25}}).value,
      NewConstMetric(misc, MetricType::Untyped, NAN, {"a"}).value,
      NewConstMetric(misc, MetricType::Untyped, -INFINITY, {"b"}).value,
      NewConstMetric(misc, MetricType::Untyped, -0.0, {"c"}).value,
      NewConstMetric(reqs, MetricType::Counter, 3, {"/a\\b"}).value,
  };
  auto reg = NewRegistry();
  reg->Register(testing::Pushing(samples));
  auto g = reg->Gather();
  // EXPECT, not ASSERT, because a fatal assertion can only be used in a function returning void.
  EXPECT_FALSE(g.err) << g.err.message();
  return g.families;
}

// AppendFamily adds to the end of `out` and returns something that tests true on failure, hence
// EXPECT_FALSE.
std::string encodeAll(const Families& f, Format format) {
  std::string out;
  for (size_t i = 0; i < FamilyCount(f); ++i) {
    EXPECT_FALSE(AppendFamily(out, f, i, format));
  }
  return out;
}

TEST(TextFormat, Golden) {
  // If the golden file can't be opened the stream yields an empty string, so the comparison fails
  // instead of passing unnoticed.
  std::ifstream in(std::string(TEST_DATA_DIR) + "/golden.prom");
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(encodeAll(*sampleFamilies(), Format::Text), golden.str());
}

// A histogram that brings its own infinite bucket must get a single le="+Inf" line, not a second
// one derived from its count of 3.
TEST(TextFormat, HistogramWithItsOwnInfBucket) {
  auto reg = NewRegistry();
  reg->Register(testing::Pushing(
      {NewConstHistogram(NewDesc("h", "H.", {}), 3, 1, {{1, 1}, {INFINITY, 3}}).value}));
  EXPECT_EQ(encodeAll(*reg->Gather().families, Format::Text),
            "# HELP h H.\n# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"+Inf\"} 3\n"
            "h_sum 1\nh_count 3\n");
}

// A refused family must leave the output untouched, so a failure never puts half a family into the
// body.
TEST(TextFormat, RefusesWhatItCannotWrite) {
  Families f;
  f.items.emplace_back().set_name("empty");  // no samples
  // Declared a counter, but its only sample carries a gauge value.
  auto& mismatched = f.items.emplace_back();
  mismatched.set_name("m");
  mismatched.set_type(dto::COUNTER);
  mismatched.add_metric()->mutable_gauge()->set_value(1);
  for (size_t i = 0; i < f.items.size(); ++i) {
    std::string out;
    EXPECT_TRUE(AppendFamily(out, f, i, Format::Text));
    EXPECT_EQ(out, "");
  }
}

// Expects the fewest digits that read back as the same double. Exponents start at 1e6 and below
// 0.0001 and have at least two digits: 123456 stays plain, 1e6 becomes "1e+06". Negative zero
// loses its sign.
TEST(FloatFormat, ShortestGStyle) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100000, "100000"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {-2.5e100, "-2.5e+100"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(FormatFloat(f), text) << text;
}

TEST(ProtoFormats, DelimitedDecodesToTheGatheredFamilies) {
  auto f = sampleFamilies();
  std::string body = encodeAll(*f, Format::ProtoDelimited);
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(body.size()));
  std::vector<dto::MetricFamily> decoded;
  uint32_t len;
  while (in.ReadVarint32(&len)) {
    // Parsing would otherwise run on into the next family, so the limit confines it to the `len`
    // bytes just announced; PopLimit then reopens the rest.
    auto limit = in.PushLimit(static_cast<int>(len));
    ASSERT_TRUE(decoded.emplace_back().ParseFromCodedStream(&in));
    ASSERT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
  }
  // A broken length also ends the loop, so the position shows that the whole body was read.
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(body.size()));
  ASSERT_EQ(decoded.size(), 5u);
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_TRUE(same(decoded[i], f->items[i])) << i;
  }
  EXPECT_EQ(decoded[0].name(), "a_requests_total");
  EXPECT_EQ(decoded[0].type(), dto::COUNTER);
  EXPECT_EQ(decoded[0].metric(1).label(1).value(), "/x \"q\"\n");
  EXPECT_EQ(decoded[1].metric(0).timestamp_ms(), 1700000000000);
  // Bucket 1 is the bound 2.5 with count 5, which was given first but sorted second.
  EXPECT_EQ(decoded[3].metric(0).histogram().bucket(1).cumulative_count(), 5u);
}

// The text forms: each family parses back on its own, in order.
TEST(ProtoFormats, TextAndCompactTextParseBack) {
  auto f = sampleFamilies();
  struct Case {
    Format format;
    std::string separator;
  };
  // The indented form has line breaks inside a family, so a blank line ends it. The compact form
  // keeps a family on one line, with newlines in strings escaped, so a single line break is
  // enough.
  for (const auto& c : {Case{Format::ProtoText, "\n\n"}, Case{Format::ProtoCompact, "\n"}}) {
    std::string body = encodeAll(*f, c.format);
    std::vector<std::string> pieces;
    size_t start = 0, pos;
    while ((pos = body.find(c.separator, start)) != std::string::npos) {
      pieces.push_back(body.substr(start, pos - start));
      start = pos + c.separator.size();
    }
    // `start` sits just past the last separator found; anything written after it would leave the
    // two unequal.
    EXPECT_EQ(start, body.size()) << "each family ends with its separator";
    ASSERT_EQ(pieces.size(), f->items.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
      dto::MetricFamily parsed;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(pieces[i], &parsed));
      EXPECT_TRUE(same(parsed, f->items[i])) << pieces[i];
    }
  }
  EXPECT_TRUE(encodeAll(*f, Format::ProtoCompact)
                  .starts_with("name: \"a_requests_total\" help: \"Requests \\\\ served\\nper "
                               "path.\" type: COUNTER metric { label { name: \"code\""));
}

}  // namespace
}  // namespace prom
