#include "config/journal_units.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/quote.h"

namespace config {
namespace {

namespace fs = std::filesystem;

TEST(ValidateUnitName, Table) {
  struct Case {
    std::string name;
    std::string err;  // empty for a valid name
  };
  const Case cases[] = {
      {"sshd.service", ""},
      {"ssh.socket", ""},
      {"getty@tty1.service", ""},
      {"a:b_c-d.1.timer", ""},
      {"user-1000.slice", ""},
      {"x.automount", ""},
      {std::string(247, 'a') + ".service", ""},  // 255 bytes
      {std::string(248, 'a') + ".service", "is longer than 255 bytes"},
      {"", "is empty"},
      {"--file=/etc/shadow", "starts with \"-\""},
      {"-u.service", "starts with \"-\""},
      {"ssh", "has no unit type suffix such as .service"},
      {"ssh.conf", "has no unit type suffix such as .service"},
      {"ssh.Service", "has no unit type suffix such as .service"},
      {"service", "has no unit type suffix such as .service"},
      {".service", "has no name before its type suffix"},
      {"ssh d.service", "holds \" \"; a unit name holds letters, digits and \":_.@-\" only"},
      {"../ssh.service", "holds \"/\"; a unit name holds letters, digits and \":_.@-\" only"},
      {"ssh*.service", "holds \"*\"; a unit name holds letters, digits and \":_.@-\" only"},
      {"ssh.service\n", "holds \"\\n\"; a unit name holds letters, digits and \":_.@-\" only"},
      {"\xc3\xbc.service", "holds \"\\xc3\"; a unit name holds letters, digits and \":_.@-\" only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateUnitName(c.name).message(), c.err);
  }
}

TEST(ParseUnitAliases, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Debian's ssh.service",
       "[Unit]\nDescription=OpenBSD Secure Shell server\n\n[Service]\nExecStart=/usr/sbin/sshd -D\n"
       "\n[Install]\nWantedBy=multi-user.target\nAlias=sshd.service\n",
       {"sshd.service"}},
      {"none", "[Unit]\nDescription=x\n[Install]\nWantedBy=multi-user.target\n", {}},
      {"only in [Install]",
       "[Service]\nAlias=a.service\n[Install]\nAlias=b.service\n[X]\nAlias=c.service\n",
       {"b.service"}},
      {"several, on one line and on more",
       "[Install]\nAlias=a.service  b.service\nAlias=c.service\n",
       {"a.service", "b.service", "c.service"}},
      {"an empty Alias= drops the earlier ones",
       "[Install]\nAlias=a.service\nAlias=\nAlias=b.service\n",
       {"b.service"}},
      {"blanks, quotes and CRLF",
       "[Install]\r\n  Alias = \"a.service\" 'b.service'\r\n",
       {"a.service", "b.service"}},
      {"comments",
       "[Install]\n#Alias=a.service\n; Alias=b.service\nAlias=c.service\n",
       {"c.service"}},
      {"continued line",
       "[Install]\nAlias=a.service \\\n  b.service\nWantedBy=x.target\n",
       {"a.service", "b.service"}},
      {"keys are exact", "[Install]\nalias=a.service\nAliases=b.service\nAlso=c.service\n", {}},
      {"section names are exact", "[install]\nAlias=a.service\n", {}},
      {"no final newline", "[Install]\nAlias=a.service", {"a.service"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseUnitAliases(c.text), c.want);
  }
}

// A unit tree in a temp dir: etc/, run/ and lib/ stand for systemd's
// directories in their order.
class UnitTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/journal_units_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"etc", "run", "lib"}) {
      fs::create_directory(root_ / d);
      dirs_.push_back((root_ / d).string());
    }
    dirs_.push_back((root_ / "missing").string());  // an absent directory is no error
  }
  void TearDown() override { fs::remove_all(root_); }

  void file(const std::string& path, const std::string& text) {
    std::ofstream(root_ / path) << text;
  }
  void link(const std::string& path, const std::string& target) {
    fs::create_symlink(target, root_ / path);
  }

  fs::path root_;
  std::vector<std::string> dirs_;
};

TEST_F(UnitTreeTest, FindUnitAliasesTable) {
  // Debian's sshd.service: an alias link made from ssh.service's Alias= line.
  file("lib/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd\n[Install]\nAlias=sshd.service\n");
  link("etc/sshd.service", (root_ / "lib/ssh.service").string());
  // An alias declared only in a unit file, never linked.
  file("lib/real.service", "[Install]\nAlias=declared.service other.service\n");
  // An alias link is no unit of its own: its target's Alias= lines are not its.
  file("lib/target.service", "[Install]\nAlias=link.service listed.service\n");
  link("run/link.service", "../lib/target.service");
  // Masked, placed from elsewhere, and overridden by an earlier directory.
  link("etc/masked.service", "/dev/null");
  link("etc/placed.service", "/opt/units/placed.service");
  file("etc/over.service", "[Service]\n");
  link("lib/over.service", "real.service");
  file("lib/plain.service", "[Service]\n");

  struct Case {
    std::string name;
    std::vector<std::string> units;
    std::vector<UnitAlias> want;
  };
  const Case cases[] = {
      {"symlink alias", {"sshd.service"}, {{"sshd.service", "ssh.service"}}},
      {"Alias= line", {"declared.service"}, {{"declared.service", "real.service"}}},
      {"Alias= line of the linked file",
       {"listed.service"},
       {{"listed.service", "target.service"}}},
      {"real unit listed too, after", {"sshd.service", "ssh.service"}, {}},
      {"real unit listed too, before", {"real.service", "declared.service"}, {}},
      {"a unit of its own", {"ssh.service", "plain.service"}, {}},
      {"no such unit", {"cron.service"}, {}},
      {"masked", {"masked.service"}, {}},
      {"linked from elsewhere under its own name", {"placed.service"}, {}},
      {"the earlier directory wins", {"over.service"}, {}},
      {"each alias once, in list order",
       {"other.service", "sshd.service", "plain.service", "other.service"},
       {{"other.service", "real.service"}, {"sshd.service", "ssh.service"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UnitAlias> got = FindUnitAliases(c.units, dirs_);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name);
      EXPECT_EQ(got[i].unit, c.want[i].unit);
    }
  }
}

TEST_F(UnitTreeTest, WarnsWithTheFix) {
  file("lib/ssh.service", "[Install]\nAlias=sshd.service\n");
  testing::internal::CaptureStderr();
  WarnJournalUnitAliases({"sshd.service"}, dirs_);
  WarnJournalUnitAliases({"ssh.service", "sshd.service"}, dirs_);
  std::string logged = testing::internal::GetCapturedStderr();
  const std::string warning =
      "journal unit \"sshd.service\" is an alias of \"ssh.service\", which journalctl -u does not "
      "follow; add \"ssh.service\" to journal_units";
  // The start-up log line quotes its message.
  const std::string line = "level=warning msg=" + base::Quote(warning) + "\n";
  size_t at = logged.find(line);
  EXPECT_NE(at, std::string::npos) << logged;
  EXPECT_EQ(logged.size(), line.size()) << logged;  // once: the second list has the fix
}

}  // namespace
}  // namespace config
