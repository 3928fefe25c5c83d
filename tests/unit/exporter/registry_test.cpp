#include "exporter/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_sink.h"

namespace exporter {
namespace {

using support::RecordingSink;

// Pushes one gauge named after itself and counts its calls.
class FakeMetric : public Metric {
 public:
  explicit FakeMetric(std::string name) : desc_(prom::NewDesc(std::move(name), "help", {})) {}
  void Collect(prom::SampleSink& sink) override {
    ++calls;
    auto [s, err] = prom::NewConstMetric(desc_, prom::MetricType::Gauge, 1);
    ASSERT_FALSE(err) << err.message();
    sink.Push(std::move(s));
  }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<const prom::Desc> desc_;
};

TEST(Registry, EmptyRegistryPushesNothing) {
  auto r = NewRegistry();
  RecordingSink sink;
  r->Collect(sink);
  EXPECT_TRUE(sink.samples.empty());
  EXPECT_TRUE(r->GetMetrics().empty());
}

TEST(Registry, CollectsInRegistrationOrder) {
  auto r = NewRegistry();
  r->Register(std::make_shared<FakeMetric>("zeta"));
  r->Register(std::make_shared<FakeMetric>("alpha"));
  r->Register(std::make_shared<FakeMetric>("mid"));
  RecordingSink sink;
  r->Collect(sink);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
}

TEST(Registry, SameCollectorTwiceIsCalledTwice) {
  auto r = NewRegistry();
  auto m = std::make_shared<FakeMetric>("twice");
  r->Register(m);
  r->Register(m);
  RecordingSink sink;
  r->Collect(sink);
  EXPECT_EQ(m->calls, 2);
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"twice", "twice"}));
}

TEST(Registry, SnapshotIgnoresLaterRegistrations) {
  auto r = NewRegistry();
  auto a = std::make_shared<FakeMetric>("a");
  r->Register(a);
  auto snapshot = r->GetMetrics();
  r->Register(std::make_shared<FakeMetric>("b"));
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0], a);
  EXPECT_EQ(r->GetMetrics().size(), 2u);
}

// Announcing nothing, the registry is taken by the metrics registry without
// registration-time checks, twice if need be; what its collectors push is
// checked at every gather instead.
TEST(Registry, SamplesAreCheckedWhenGathered) {
  auto r = NewRegistry();
  r->Register(std::make_shared<FakeMetric>("a"));
  auto promReg = prom::NewRegistry();
  EXPECT_FALSE(promReg->Register(r));
  prom::Registry::Gathered ok = promReg->Gather();
  EXPECT_FALSE(ok.err) << ok.err.message();
  r->Register(std::make_shared<FakeMetric>("a"));  // the same sample twice
  prom::Registry::Gathered twice = promReg->Gather();
  ASSERT_TRUE(twice.err);
  EXPECT_NE(twice.err.message().find("was collected before with the same name and label values"),
            std::string::npos)
      << twice.err.message();
}

// A collector that registers another one while it is being collected: the
// lock must not be held around the calls, and the new one waits for the
// next scrape.
class RegisteringMetric : public Metric {
 public:
  explicit RegisteringMetric(Registry& r) : r_(r) {}
  void Collect(prom::SampleSink&) override { r_.Register(std::make_shared<FakeMetric>("late")); }

 private:
  Registry& r_;
};

TEST(Registry, CollectorsRunOutsideTheLock) {
  auto r = NewRegistry();
  r->Register(std::make_shared<RegisteringMetric>(*r));
  RecordingSink first;
  r->Collect(first);  // would deadlock if the lock were held
  EXPECT_TRUE(first.samples.empty());
  RecordingSink second;
  r->Collect(second);
  EXPECT_EQ(second.names(), (std::vector<std::string>{"late"}));
}

TEST(Registry, ConcurrentCollectAndRegister) {
  auto r = NewRegistry();
  auto m = std::make_shared<FakeMetric>("m");
  r->Register(m);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&r] {
      for (int i = 0; i < 200; ++i) {
        RecordingSink sink;
        r->Collect(sink);
        ASSERT_FALSE(sink.samples.empty());
      }
    });
  }
  for (int i = 0; i < 50; ++i) r->Register(std::make_shared<FakeMetric>("extra"));
  for (auto& t : threads) t.join();
  EXPECT_EQ(r->GetMetrics().size(), 51u);
  EXPECT_EQ(m->calls, 800);
}

// Registered before main, by a static initialiser of this file, which may
// run before those of the registry's own file.
const auto kEarly = std::make_shared<FakeMetric>("registered_before_main");
const bool kEarlyRegistered = (Register(kEarly), true);

// What Register puts in the default registry, before or after that registry
// was handed to the metrics registry, is collected by every gather.
TEST(RegisterPrometheus, GatherRunsWhatRegisterRegistered) {
  ASSERT_TRUE(kEarlyRegistered);
  auto before = std::make_shared<FakeMetric>("registered_before");
  Register(before);
  auto promReg = prom::NewRegistry();
  RegisterPrometheus(*promReg);
  auto after = std::make_shared<FakeMetric>("registered_after");
  Register(after);
  prom::Registry::Gathered g = promReg->Gather();
  EXPECT_FALSE(g.err) << g.err.message();
  EXPECT_EQ(kEarly->calls, 1);
  EXPECT_EQ(before->calls, 1);
  EXPECT_EQ(after->calls, 1);
}

}  // namespace
}  // namespace exporter
