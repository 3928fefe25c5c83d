#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "config/schema.h"
#include "recorder.h"

namespace server {
namespace {

using testing::MakeRequest;
using testing::Recorder;

// The configuration file of the README, which shows every key with its
// default.
std::string readmeConfigFile() {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/../../../README.md");
  std::stringstream s;
  s << in.rdbuf();
  const std::string readme = s.str();
  const std::string open = "```yaml\n";
  size_t start = readme.find(open, readme.find("## Configuration"));
  if (start == std::string::npos) return "";
  start += open.size();
  return readme.substr(start, readme.find("```", start) - start);
}

// A server starts from the defaults that the README promises an operator,
// whatever an earlier server made of its own.
TEST(NewServer, StartsFromTheDefaultsTheReadmeShows) {
  auto earlier = NewServer("a", "1");
  earlier->CommonConfig.Port = 9100;
  earlier->CommonConfig.Logging.Level = "warn";
  earlier->ExporterConfig.ScrapeUri = "http://elsewhere";
  auto s = NewServer("authgauge", "");
  EXPECT_EQ(s->Name, "authgauge");
  EXPECT_EQ(s->Version, "1.0.0");  // an empty build-time version
  EXPECT_FALSE(s->Error);
  EXPECT_EQ(NewServer("x", "2.3.4")->Version, "2.3.4");

  const std::string file = readmeConfigFile();
  ASSERT_NE(file.find("log_path:"), std::string::npos) << "no configuration file in the README";
  exporter::Config common;  // every field empty: each must come from the file
  ASSERT_FALSE(config::DecodeCommonConfig(file, common));
  EXPECT_EQ(s->CommonConfig, common);
  config::Settings settings{"http://not-the-default", true};
  ASSERT_FALSE(config::DecodeSettings(file, settings));
  EXPECT_EQ(s->ExporterConfig, settings);
}

TEST(Server, ExitClosesTheSignalOnceFromManyThreads) {
  auto s = NewServer("a", "1");
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { s->Exit(); });
  s->WaitExit();  // returns only once the signal is closed
  for (auto& t : callers) t.join();
  s->Exit();  // a later call does nothing
  s->WaitExit();
}

// The answer that a deferred scrape is handed back, run to its end on `w`.
void finish(std::future<http::AnswerStep> handed, Recorder& w) {
  ASSERT_EQ(handed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  http::AnswerStep step = handed.get();
  ASSERT_TRUE(step);
  while (step(w)) {
  }
}

http::Resume into(std::promise<http::AnswerStep>& p) {
  return [&p](http::AnswerStep s) { p.set_value(std::move(s)); };
}

TEST(Server, ARefusingStepEndsTheChain) {
  auto s = NewServer("a", "1");
  std::vector<std::string> ran;
  s->Use({
      [&](Request&) { ran.push_back("first"); },
      [&](Request& r) {
        ran.push_back("refuse");
        r.Error = base::Error("rate limited");
        r.Fail(429);
      },
      [&](Request&) { ran.push_back("never"); },
  });
  Recorder w;
  std::promise<http::AnswerStep> handed;
  EXPECT_FALSE(s->ServeHTTP(w, MakeRequest("/metrics"), into(handed)));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "refuse"}));
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.header.Get("Content-Type"), "text/html");
  EXPECT_EQ(w.body, "rate limited");
}

TEST(Server, PassingStepsLeadToTheExposition) {
  auto s = NewServer("a", "1");
  int calls = 0;
  s->Use({[&](Request& r) {
    ++calls;
    EXPECT_FALSE(r.Error);
  }});
  Recorder w;
  std::promise<http::AnswerStep> handed;
  EXPECT_TRUE(s->ServeHTTP(w, MakeRequest("/metrics", "POST"), into(handed)));
  EXPECT_EQ(calls, 1);
  finish(handed.get_future(), w);
  EXPECT_EQ(w.header.Get("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
}

// Scrapes that wait together are answered from one collection, each in the
// format and coding that it asked for.
TEST(Server, WaitingScrapesAreAnsweredEachInItsOwnFormat) {
  auto s = NewServer("a", "1");
  http::Request text = MakeRequest("/metrics");
  http::Request proto = MakeRequest("/metrics");
  proto.headers.Add("Accept",
                    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                    "encoding=compact-text");
  proto.headers.Add("Accept-Encoding", "gzip");
  Recorder w1, w2;
  std::promise<http::AnswerStep> h1, h2;
  EXPECT_TRUE(s->ServeHTTP(w1, text, into(h1)));
  EXPECT_TRUE(s->ServeHTTP(w2, proto, into(h2)));
  finish(h1.get_future(), w1);
  finish(h2.get_future(), w2);
  EXPECT_EQ(w1.header.Get("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_FALSE(w1.header.Has("Content-Encoding"));
  EXPECT_EQ(w2.header.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
            "encoding=compact-text; escaping=underscores");
  EXPECT_EQ(w2.header.Get("Content-Encoding"), "gzip");
}

}  // namespace
}  // namespace server
