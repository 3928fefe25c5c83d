/*
 * Checks how the signals a child must have set back to default are found. One test feeds status
 * text to the parser and compares the combined mask; the other changes two real signal actions of
 * this process, takes the list and looks signals up in it.
 */
#include "host/child_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

namespace host {
namespace {

TEST(ParseNonDefaultSignals, Table) {
  // Lines ahead of the two masks, so the parser has to find its keys past others.
  const std::string head = "Name:\tauthgauge\nSigQ:\t0/31574\nSigPnd:\t0000000000000000\n";
  struct Case {
    const char* name;
    std::string status;
    bool ok;
    // Union of both masks, signal n at bit n-1: 0x1000 (SIGPIPE, 13) with 0x180004002 gives
    // 0x180005002.
    uint64_t mask;
  } cases[] = {
      {"ignored and caught together",
       head + "SigIgn:\t0000000000001000\nSigCgt:\t0000000180004002\n", true, 0x180005002},
      {"none", head + "SigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\n", true, 0},
      {"the last line without its end", head + "SigIgn:\t1\nSigCgt:\tffffffffffffffff", true,
       ~uint64_t{0}},
      {"no SigIgn", head + "SigCgt:\t0000000000004002\n", false, 0},
      {"no SigCgt", head + "SigIgn:\t0000000000001000\n", false, 0},
      {"not hexadecimal", head + "SigIgn:\tzz\nSigCgt:\t0\n", false, 0},
      {"empty value", head + "SigIgn:\t\nSigCgt:\t0\n", false, 0},
      {"more than 64 bits", head + "SigIgn:\t10000000000000000\nSigCgt:\t0\n", false, 0},
  };
  for (const Case& c : cases) {
    // Starts nonzero, so the "none" case passes only if the parser really writes 0.
    uint64_t mask = 12345;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNonDefaultSignals(c.status, mask), c.ok);
    if (c.ok) {
      EXPECT_EQ(mask, c.mask);
    }
  }
}

void onSignal(int) {}

bool listed(const SignalList& list, int sig) {
  // The search stops after count entries; reaching that end means absent, so an empty list holds
  // nothing.
  return std::find(list.sig, list.sig + list.count, sig) != list.sig + list.count;
}

// Only the signals whose action is not the default are set back, and always
// the exporter's own stop and accidental ones; never those that cannot change.
TEST(SignalsToReset, FollowsThisProcessActions) {
  struct sigaction catcher {
  }, dfl{}, savedUsr1{}, savedUsr2{};
  catcher.sa_handler = onSignal;
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGUSR1, &catcher, &savedUsr1);
  ::sigaction(SIGUSR2, &dfl, &savedUsr2);
  // Taken while SIGUSR1 is caught and SIGUSR2 is default; the earlier actions return before the
  // checks.
  SignalList list = SignalsToReset();
  ::sigaction(SIGUSR1, &savedUsr1, nullptr);
  ::sigaction(SIGUSR2, &savedUsr2, nullptr);
  EXPECT_TRUE(listed(list, SIGUSR1));
  EXPECT_FALSE(listed(list, SIGUSR2));
  for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) EXPECT_TRUE(listed(list, sig)) << sig;
  for (int sig : {SIGKILL, SIGSTOP}) EXPECT_FALSE(listed(list, sig)) << sig;
}

}  // namespace
}  // namespace host
