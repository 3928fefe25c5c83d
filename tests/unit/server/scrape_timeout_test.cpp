#include "server/scrape_timeout.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using std::chrono::milliseconds;

TEST(ScrapeTimeLimit, Table) {
  const std::pair<const char*, std::optional<milliseconds>> cases[] = {
      {"10", milliseconds(9500)},   {"3", milliseconds(2500)},   {" 2.25\t", milliseconds(1750)},
      {"1", milliseconds(500)},  // a second or less keeps half of it
      {"0.2", milliseconds(100)},   {"60", milliseconds(10000)},  // never longer than a command may
                                                                  // run
      {"1e3", milliseconds(10000)}, {"", std::nullopt},          {"0", std::nullopt},
      {"-5", std::nullopt},         {"nan", std::nullopt},       {"inf", std::nullopt},
      {"10s", std::nullopt},        {"ten", std::nullopt},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(ScrapeTimeLimit(header), want) << header;
}

}  // namespace
}  // namespace server
