/*
 * Checks that collect turns label values and a number into one gauge sample that carries the
 * metric's own descriptor, and that a label count not matching the declared names ends the process
 * with status 1.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/recording_sink.h"

namespace metrics {
namespace {

using support::RecordingSink;

TEST(BaseMetricsCollect, PushesOneGaugeSample) {
  baseMetrics m = NewMetrics("ssh_test", "help", {"user"});
  RecordingSink sink;
  m.collect(sink, {"alice"}, 42);
  ASSERT_EQ(sink.samples.size(), 1u);
  const prom::Sample& s = sink.samples[0];
  EXPECT_EQ(s.desc, m.desc);
  EXPECT_EQ(s.type, prom::MetricType::Gauge);
  EXPECT_EQ(s.value, 42);
  EXPECT_EQ(s.labelValues, (std::vector<std::string>{"alice"}));
}

TEST(BaseMetricsCollectDeathTest, RefusedSampleStopsTheProcess) {
  // The threadsafe style runs the test binary afresh for the child process instead of only
  // forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  baseMetrics m = NewMetrics("ssh_test", "help", {});
  RecordingSink sink;
  // One label value too many: the library refuses to build the sample.
  EXPECT_EXIT(m.collect(sink, {"extra"}, 1), testing::ExitedWithCode(1), ".+");
}

}  // namespace
}  // namespace metrics
