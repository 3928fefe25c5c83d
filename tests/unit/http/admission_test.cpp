#include "lib/http/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace http {
namespace {

ClientKey v4(uint8_t last) {
  return ClientKeyOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, last});
}

TEST(ClientKeyOf, IPv4WholeIPv6ByNetwork) {
  EXPECT_NE(v4(1), v4(2));
  std::array<uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  std::array<uint8_t, 16> sameNet = a;
  sameNet[15] = 0x99;
  sameNet[9] = 0x42;
  std::array<uint8_t, 16> otherNet = a;
  otherNet[7] = 2;
  EXPECT_EQ(ClientKeyOf(a), ClientKeyOf(sameNet));
  EXPECT_NE(ClientKeyOf(a), ClientKeyOf(otherNet));
}

// Each step: a connection comes (from client `from`) or goes (`from` 0),
// and which connection had to go for it.
struct Step {
  uint64_t id;
  uint8_t from;
  std::optional<uint64_t> pushedOut;
};

void run(Admission& a, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (s.from == 0) {
      EXPECT_TRUE(a.Leave(s.id)) << "step " << i;
      continue;
    }
    EXPECT_EQ(a.Enter(s.id, v4(s.from)), s.pushedOut) << "step " << i;
  }
}

TEST(Admission, AClientAtItsBoundPushesOutItsOwnOldest) {
  Admission a(3, 100);
  run(a, {{1, 1, {}},
          {2, 1, {}},
          {3, 2, {}},
          {4, 1, {}},
          {5, 1, 1},  // client 1 holds 3: its oldest goes, not client 2's
          {6, 1, 2},
          {4, 0, {}}});
  EXPECT_EQ(a.CountFrom(v4(1)), 2u);
  EXPECT_EQ(a.CountFrom(v4(2)), 1u);
  EXPECT_FALSE(a.Leave(1));  // pushed out: no longer counted
}

TEST(Admission, WhenAllRoomIsTakenTheHeaviestClientGives) {
  Admission a(10, 5);
  run(a, {{1, 1, {}},
          {2, 2, {}},
          {3, 2, {}},
          {4, 2, {}},
          {5, 1, {}},
          {6, 3, 2},  // client 2 holds most: its oldest goes
          {7, 3, 1},  // 1 and 2 hold two each: the one whose oldest began first gives
          {8, 4, 3}});
  EXPECT_EQ(a.CountFrom(v4(1)), 1u);
  EXPECT_EQ(a.CountFrom(v4(2)), 1u);
  EXPECT_EQ(a.CountFrom(v4(3)), 2u);
}

TEST(Admission, TiesGoToTheOldestConnection) {
  Admission a(10, 4);
  run(a, {{1, 1, {}}, {2, 2, {}}, {3, 1, {}}, {4, 2, {}}, {5, 3, 1}, {6, 4, 2}, {7, 5, 3}});
  EXPECT_EQ(a.Count(), 4u);
}

TEST(Admission, EnteringAgainCountsAsNewAndLeavingFreesRoom) {
  Admission a(2, 3);
  run(a, {{1, 1, {}},
          {2, 1, {}},
          {1, 0, {}},   // 1 closed
          {3, 1, {}},   // room again
          {1, 1, 2},    // an id entering again is new: 2 is now client 1's oldest
          {4, 2, {}},   // total 3
          {5, 3, 3}});  // client 1 holds most
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_FALSE(a.Leave(99));
}

TEST(Admission, ZeroIsUnbounded) {
  Admission a(0, 0);
  for (uint64_t id = 1; id <= 5000; ++id) EXPECT_EQ(a.Enter(id, v4(1)), std::nullopt);
  EXPECT_EQ(a.Count(), 5000u);
}

// A flood from one address churns through its own room only.
TEST(Admission, AFloodLeavesOthersAlone) {
  Admission a(64, 128);
  EXPECT_EQ(a.Enter(1, v4(1)), std::nullopt);
  for (uint64_t id = 2; id < 100000; ++id) {
    auto out = a.Enter(id, v4(2));
    if (out) ASSERT_NE(*out, 1u);
  }
  EXPECT_EQ(a.CountFrom(v4(2)), 64u);
  EXPECT_TRUE(a.Leave(1));
}

// Past the byte budget, the client holding the most bytes gives up its
// oldest connection that holds any, until the rest fits.
TEST(Admission, TheByteBudget) {
  using Ids = std::vector<uint64_t>;
  Admission a(0, 0, 100);
  for (auto [id, from] : {std::pair{1, 1}, {2, 2}, {3, 2}, {4, 2}}) a.Enter(id, v4(from));
  EXPECT_EQ(a.Hold(1, 40), Ids{});
  EXPECT_EQ(a.Hold(3, 30), Ids{});
  EXPECT_EQ(a.Hold(4, 30), Ids{});  // 100: at the budget
  EXPECT_EQ(a.Held(), 100u);
  // One past: client 2 holds 60 to client 1's 41; its oldest holding any is
  // 3 (2 holds none).
  EXPECT_EQ(a.Hold(1, 41), Ids{3});
  EXPECT_EQ(a.Held(), 71u);
  EXPECT_EQ(a.Count(), 3u);
  // A connection may push out itself.
  EXPECT_EQ(a.Hold(1, 95), Ids{1});
  EXPECT_EQ(a.Held(), 30u);
  EXPECT_EQ(a.Hold(99, 50), Ids{});  // not counted: ignored
  // Several may have to go, each time from the heaviest client.
  a.Enter(7, v4(1));
  a.Enter(8, v4(2));
  EXPECT_EQ(a.Hold(4, 60), Ids{});
  EXPECT_EQ(a.Hold(8, 39), Ids{});  // client 2: 99
  EXPECT_EQ(a.Hold(7, 95), (Ids{4, 7}));
  EXPECT_EQ(a.Held(), 39u);
  EXPECT_TRUE(a.Leave(8));
  EXPECT_EQ(a.Held(), 0u);
  EXPECT_EQ(a.Count(), 1u);
}

}  // namespace
}  // namespace http
