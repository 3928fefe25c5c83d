/*
 * Checks which strings IsBcryptHash accepts and that ParseConfig refuses a user whose hash costs
 * too much. Both tests build their inputs from one well-formed hash by swapping its prefix or its
 * cost.
 */
#include "lib/web/users.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/web/config.h"

namespace web {
namespace {

const std::string kHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

TEST(WebUsers, BcryptHashShape) {
  struct Case {
    std::string hash;
    bool want;
  };
  // The first seven characters are "$2y$10$", so tail holds the 53 after them. A new prefix
  // changes only the variant or the cost, while dropping or adding a character gives 52 or 54,
  // both refused.
  const std::string tail = kHash.substr(7);
  std::vector<Case> cases{
      {kHash, true},
      {"$2a$04$" + tail, true},
      {"$2b$31$" + tail, true},
      {"$2x$10$" + tail, false},  // the buggy variant crypt refuses to make
      {"$2y$03$" + tail, false},
      {"$2y$32$" + tail, false},
      {"$2y$1a$" + tail, false},
      {"$2y$10$" + tail.substr(1), false},
      {"$2y$10$" + tail + "A", false},
      {"$2y$10$" + tail.substr(1) + "!", false},
      {"$6$salt$" + tail, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsBcryptHash(c.hash), c.want) << c.hash;
}

// A hash's cost is capped at load: a check of cost 31 would hold the checker
// for about a day.
TEST(WebUsers, BcryptCostCap) {
  struct Case {
    std::string cost;
    std::string err;
  };
  // Cut one character earlier than above: tail keeps the "$" that closes the cost, so "$2y$" +
  // "18" + tail is a full hash.
  const std::string tail = kHash.substr(6);
  std::vector<Case> cases{
      {"04", ""},
      {"18", ""},
      {"19",
       "basic_auth_users: the hash of user \"bob\" has cost 19, above 18, the highest cost taken "
       "(each step doubles the time of a check)"},
      {"31",
       "basic_auth_users: the hash of user \"bob\" has cost 31, above 18, the highest cost taken "
       "(each step doubles the time of a check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cost);
    const std::string hash = "$2y$" + c.cost + tail;
    EXPECT_EQ(BcryptCost(hash), std::stoi(c.cost));
    // alice's hash has cost 10 and passes, so the error must name bob.
    base::Result<Settings> got =
        ParseConfig("basic_auth_users:\n  alice: " + kHash + "\n  bob: " + hash + "\n", "");
    EXPECT_EQ(got.err.message(), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(got.value.users.at("bob"), hash);
    }
  }
}

}  // namespace
}  // namespace web
