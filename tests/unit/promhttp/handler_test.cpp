/*
 * Checks how a registry's metrics become HTTP answers: the format chosen from Accept, the coding
 * from Accept-Encoding, the error page and the size of the pieces written. Most tests build a
 * registry with gauges, send it through scrape and inspect what the FakeWriter recorded, decoding
 * compressed bodies first. Tests that need a writer prepared in advance call ServeMetrics
 * themselves. The last test gathers once, drives several AnswerScrape results step by step and
 * compares them with what ServeMetrics writes.
 */
#include "lib/promhttp/handler.h"

#include <gtest/gtest.h>

#include "../prom/test_collector.h"
#include "decompress.h"
#include "metrics.pb.h"

namespace promhttp {
namespace {

namespace dto = io::prometheus::client;
using prom::MetricType;
using prom::NewConstMetric;
using prom::NewDesc;
using prom::NewRegistry;
using prom::Registry;
using prom::Sample;
using prom::testing::Pushing;
using prom::testing::Raw;

// Records the answer; the header counts as sent at the first body write.
class FakeWriter : public http::ResponseWriter {
 public:
  http::Headers& Header() override { return headers; }
  void WriteHeader(int s) override {
    // The first status wins; a later call changes nothing, so a test sees the status a client
    // would have received.
    if (status == 0) status = s;
  }
  bool Write(std::string_view data) override {
    if (status == 0) status = 200;
    // A snapshot, so that headers changed after the first write show up in headers but not in
    // sentHeaders, which is what the tests check.
    if (writes == 0) sentHeaders = headers;
    // Counted before the failure check, so refused writes count too; the failed-write test relies
    // on that to see whether anything was tried again.
    ++writes;
    if (failWrites) return false;
    body.append(data);
    maxPiece = std::max(maxPiece, data.size());
    return true;
  }
  http::Headers headers, sentHeaders;
  int status = 0;
  int writes = 0;
  size_t maxPiece = 0;
  bool failWrites = false;
  std::string body;
};

using testing::gunzip;
using testing::unzstd;

// Registers n gauges named from g1000 upwards, where gauge i has the value i. Starting at 1000
// keeps the names at four digits for n up to 9000, so sorting them as text gives the same order as
// counting.
std::shared_ptr<Registry> gauges(int n) {
  std::vector<Sample> samples;
  for (int i = 0; i < n; ++i) {
    auto d = NewDesc("g" + std::to_string(1000 + i), "Some gauge.", {"l"});
    samples.push_back(NewConstMetric(d, MetricType::Gauge, i, {"v"}).value);
  }
  auto reg = NewRegistry();
  reg->Register(Pushing(samples));
  return reg;
}

// Runs one request through ServeMetrics and hands back the writer with everything it recorded. The
// headers are a list of pairs and are added rather than set, so a test can send the same header
// name twice.
FakeWriter scrape(Registry& reg, std::vector<std::pair<const char*, const char*>> headers) {
  http::Request r;
  for (const auto& [name, value] : headers) r.headers.Add(name, value);
  FakeWriter w;
  ServeMetrics(reg, w, r);
  return w;
}

constexpr const char* kTwoGauges =
    "# HELP g1000 Some gauge.\n# TYPE g1000 gauge\ng1000{l=\"v\"} 0\n"
    "# HELP g1001 Some gauge.\n# TYPE g1001 gauge\ng1001{l=\"v\"} 1\n";

TEST(ServeMetrics, DefaultsToPlainText) {
  auto w = scrape(*gauges(2), {});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.sentHeaders.Get("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_FALSE(w.sentHeaders.Has("Content-Encoding"));
  EXPECT_EQ(w.body, kTwoGauges);
}

TEST(ServeMetrics, Compressed) {
  auto reg = gauges(2);
  auto gz = scrape(*reg, {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gz.sentHeaders.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(gunzip(gz.body), kTwoGauges);

  // The coding is negotiated over both header lines together: zstd has no q and so counts as 1,
  // which beats gzip at 0.5 although gzip comes first.
  auto zs = scrape(*reg, {{"Accept-Encoding", "gzip;q=0.5"}, {"Accept-Encoding", "zstd"}});
  EXPECT_EQ(zs.sentHeaders.Get("Content-Encoding"), "zstd");
  EXPECT_EQ(unzstd(zs.body), kTwoGauges);

  // An empty exposition is still a complete compressed stream.
  auto empty = scrape(*NewRegistry(), {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(empty.status, 200);
  // A body of no bytes at all would fail inside gunzip, because it never reaches the end of a
  // stream.
  EXPECT_EQ(gunzip(empty.body), "");
}

TEST(ServeMetrics, ProtobufDelimited) {
  auto w = scrape(*gauges(2), {{"Accept",
                                "application/vnd.google.protobuf;"
                                "proto=io.prometheus.client.MetricFamily;encoding=delimited"}});
  EXPECT_EQ(w.sentHeaders.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=delimited; escaping=underscores");
  ASSERT_FALSE(w.body.empty());
  // Each message follows its own length. With a first message of len bytes, byte 0 is its length,
  // bytes 1 to len are the message, byte 1 + len is the second length and the second message
  // starts at 2 + len. The cast keeps a length above 127 from turning negative.
  size_t len = static_cast<unsigned char>(w.body[0]);  // small messages: one varint byte
  dto::MetricFamily first;
  ASSERT_TRUE(first.ParseFromString(w.body.substr(1, len)));
  EXPECT_EQ(first.name(), "g1000");
  dto::MetricFamily second;
  ASSERT_TRUE(second.ParseFromString(w.body.substr(2 + len)));
  EXPECT_EQ(second.name(), "g1001");
}

TEST(ServeMetrics, GatherErrorIs500WithoutSamples) {
  auto d = NewDesc("dup", "h", {});
  auto reg = NewRegistry();
  // Two samples of the same metric with the same labels make the gather fail. The third sample is
  // valid, and the exact body check below shows that it is left out of the error answer.
  reg->Register(Pushing({Raw(d, MetricType::Gauge, 1), Raw(d, MetricType::Gauge, 1),
                         Raw(NewDesc("ok", "h", {}), MetricType::Gauge, 1)}));
  http::Request r;
  r.headers.Add("Accept-Encoding", "gzip");
  FakeWriter w;
  // Set before the call to show that the error path removes it: the error text goes out
  // uncompressed even though the request accepts gzip, and a leftover header would make clients
  // try to decode it.
  w.headers.Set("Content-Encoding", "gzip");
  ServeMetrics(*reg, w, r);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.sentHeaders.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.sentHeaders.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.sentHeaders.Has("Content-Encoding"));
  EXPECT_EQ(w.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"dup\" { gauge { value: 1 }} was collected before with the same "
            "name and label values\n");
}

TEST(ServeMetrics, StreamsInBoundedPiecesAndStopsOnAFailedWrite) {
  // Large enough that even the compressed answers take more than one write, which the loop below
  // requires of each coding.
  auto reg = gauges(3000);  // about 180 KB of text
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "g" + std::to_string(1000 + i);
    text += "# HELP " + name + " Some gauge.\n# TYPE " + name + " gauge\n" + name + "{l=\"v\"} " +
            std::to_string(i) + "\n";
  }
  for (const char* coding : {"identity", "gzip", "zstd"}) {
    auto w = scrape(*reg, {{"Accept-Encoding", coding}});
    EXPECT_GT(w.writes, 1) << coding;
    EXPECT_LE(w.maxPiece, 256u * 1024) << coding;
    // The comparison goes through string_view because == on two const char pointers would compare
    // addresses, not text.
    const std::string body = coding == std::string_view("gzip")   ? gunzip(w.body)
                             : coding == std::string_view("zstd") ? unzstd(w.body)
                                                                  : w.body;
    // Compared inside EXPECT_TRUE so that a mismatch prints one line rather than two texts of this
    // size.
    EXPECT_TRUE(body == text) << coding << ": the streamed body differs from the exposition";

    http::Request r;
    r.headers.Add("Accept-Encoding", coding);
    FakeWriter failing;
    failing.failWrites = true;
    ServeMetrics(*reg, failing, r);
    // Exactly one attempt: the first refused write must end the answer, with no retry and no
    // further pieces.
    EXPECT_EQ(failing.writes, 1) << coding;
  }
}

// One gather answers several scrapes, each in its own format and coding, in
// steps of bounded size that may interleave.
TEST(AnswerScrape, OneGatherManyAnswersInSteps) {
  auto reg = gauges(3000);
  auto gathered = reg->Gather();
  ASSERT_FALSE(gathered.err);
  // The three answers are built from the same gathered result, so differences between their bodies
  // can come from format and coding alone.
  auto plain = AnswerScrape(gathered, "", "");
  auto zipped = AnswerScrape(gathered, "", "gzip");
  auto proto = AnswerScrape(gathered,
                            "application/vnd.google.protobuf;"
                            "proto=io.prometheus.client.MetricFamily;encoding=delimited",
                            "zstd");
  FakeWriter w1, w2, w3;
  int steps = 0;
  bool more1 = true, more2 = true, more3 = true;
  // Runs until the slowest answer is done, so one that has already returned false is called again.
  // Such a call must add nothing, or the body comparisons below would fail.
  for (; more1 || more2 || more3; ++steps) {
    size_t before = w1.body.size();
    more1 = plain(w1);
    // Bounds what a single step appends to the plain answer. The 1024 bytes on top leave room for
    // a step to run somewhat past kStepBytes.
    EXPECT_LE(w1.body.size() - before, kStepBytes + 1024);
    more2 = zipped(w2);
    more3 = proto(w3);
  }
  EXPECT_GE(steps, 5);
  EXPECT_EQ(w1.body, scrape(*reg, {}).body);
  EXPECT_EQ(gunzip(w2.body), w1.body);
  EXPECT_EQ(w2.sentHeaders.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(unzstd(w3.body), scrape(*reg, {{"Accept",
                                            "application/vnd.google.protobuf;"
                                            "proto=io.prometheus.client.MetricFamily;"
                                            "encoding=delimited"}})
                                 .body);
}

}  // namespace
}  // namespace promhttp
