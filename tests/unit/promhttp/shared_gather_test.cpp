#include "lib/promhttp/shared_gather.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace promhttp {
namespace {

using namespace std::chrono_literals;

// A gather that counts itself, records its deadline and, while held, waits.
class FakeGather {
 public:
  SharedGather::GatherFunc func() {
    return [this](Clock::time_point deadline) {
      int n;
      {
        std::unique_lock lock(mu_);
        n = ++started_;
        deadlines_.push_back(deadline);
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        --running_;
      }
      if (n == throwAt_) throw std::runtime_error("no memory");
      return prom::Registry::Gathered{nullptr, base::Error("gather " + std::to_string(n))};
    };
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void awaitStarted(int n) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return started_ >= n; }));
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  int maxRunning() {
    std::lock_guard lock(mu_);
    return maxRunning_;
  }
  std::vector<Clock::time_point> deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  int throwAt_ = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int started_ = 0, running_ = 0, maxRunning_ = 0;
  std::vector<Clock::time_point> deadlines_;
};

// What one scrape was told.
std::future<std::string> join(SharedGather& g,
                              Clock::time_point deadline = Clock::time_point::max()) {
  auto p = std::make_shared<std::promise<std::string>>();
  auto f = p->get_future();
  g.Join(deadline,
         [p](const Collection& c) { p->set_value(c.ran ? c.gathered.err.message() : "not run"); });
  return f;
}

TEST(SharedGather, ScrapesDuringACollectionShareTheNextOne) {
  FakeGather fake;
  SharedGather g(fake.func());
  fake.hold();
  auto first = join(g);
  fake.awaitStarted(1);
  auto t0 = Clock::now();
  std::vector<std::future<std::string>> waiting;
  waiting.push_back(join(g, t0 + 3s));
  waiting.push_back(join(g, t0 + 9s));
  waiting.push_back(join(g, t0 + 5s));
  // Join leaves the callback and returns: while the first runs (held), no
  // gather has started for them and none of them is answered.
  EXPECT_EQ(fake.started(), 1);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);
  fake.release();
  EXPECT_EQ(first.get(), "gather 1");
  for (auto& w : waiting) EXPECT_EQ(w.get(), "gather 2");
  EXPECT_EQ(fake.started(), 2);
  EXPECT_EQ(fake.maxRunning(), 1);
  // The second ran until the latest of its scrapes' deadlines.
  std::vector<Clock::time_point> want = {Clock::time_point::max(), t0 + 9s};
  EXPECT_EQ(fake.deadlines(), want);
  // A scrape after all that gets a collection of its own.
  EXPECT_EQ(join(g).get(), "gather 3");
}

TEST(SharedGather, ManyScrapesFromManyThreadsOneCollectionAtATime) {
  FakeGather fake;
  SharedGather g(fake.func());
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!join(g).get().starts_with("gather ")) ADD_FAILURE();
        ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 1600);
  EXPECT_EQ(fake.maxRunning(), 1);
  EXPECT_LE(fake.started(), 1600);
}

TEST(SharedGather, AFailedGatherFailsOnlyItsScrapes) {
  FakeGather fake;
  fake.throwAt_ = 1;
  SharedGather g(fake.func());
  EXPECT_EQ(join(g).get(), "gather failed: no memory");
  EXPECT_EQ(join(g).get(), "gather 2");
}

TEST(CollectionDeadline, TheLatestWins) {
  auto t0 = Clock::now();
  EXPECT_EQ(CollectionDeadline({}), Clock::time_point::max());
  EXPECT_EQ(CollectionDeadline({t0 + 1s}), t0 + 1s);
  EXPECT_EQ(CollectionDeadline({t0 + 1s, t0 + 4s, t0 + 2s}), t0 + 4s);
  // A scrape that named no time limit lets the commands run to their own.
  EXPECT_EQ(CollectionDeadline({t0 + 1s, Clock::time_point::max()}), Clock::time_point::max());
}

}  // namespace
}  // namespace promhttp
