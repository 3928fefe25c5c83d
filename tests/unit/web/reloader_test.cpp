#include "lib/web/reloader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace web {
namespace {

const std::string kHash = "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/VcEd00UAV/LDeSi";

class ReloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/reloader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/web.yml";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void write(const std::string& name, const std::string& text) {
    // In place, as an editor saving the file does.
    std::ofstream(dir_ + "/" + name, std::ios::trunc) << text;
  }
  std::string users(const std::string& name) {
    return "basic_auth_users:\n  " + name + ": " + kHash + "\n";
  }

  Reloader::Apply recorder(std::string failWith = "") {
    return [this, failWith](const Settings& s) {
      applied_.push_back(s);
      return failWith.empty() ? base::Error() : base::Error(failWith);
    };
  }

  std::string dir_;
  std::string path_;
  std::vector<Settings> applied_;
};

TEST_F(ReloaderTest, AppliesEachNewVersionOnceAndKeepsTheLastGoodOne) {
  write("web.yml", users("alice"));
  Reloader r(path_, recorder(), std::chrono::seconds(0));
  ASSERT_FALSE(r.Load());
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].users.begin()->first, "alice");

  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);

  write("web.yml", users("bob") + "  carol: " + kHash + "\n");
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_EQ(applied_[1].users.size(), 2u);

  // A broken version is reported once and applies nothing.
  write("web.yml", "basic_auth_users:\n  bob: plain\n");
  EXPECT_EQ(r.Refresh().message(),
            "basic_auth_users: the hash of user \"bob\" is not a bcrypt hash ($2a$, $2b$ or $2y$)");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 2u);

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_EQ(r.Refresh().message(), "no such file or directory");
  EXPECT_FALSE(r.Refresh());

  write("web.yml", users("dave"));
  EXPECT_FALSE(r.Refresh());
  ASSERT_EQ(applied_.size(), 3u);
  EXPECT_EQ(applied_[2].users.begin()->first, "dave");
}

TEST_F(ReloaderTest, NamedFilesAreWatchedToo) {
  write("web.yml", "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n");
  write("c.pem", "one");
  write("k.pem", "one");
  Reloader r(path_, recorder(), std::chrono::seconds(0));
  ASSERT_FALSE(r.Load());
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);

  write("k.pem", "second");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 2u);

  // Replaced by a rename: another inode.
  write("c.new", "three");
  ASSERT_EQ(::rename((dir_ + "/c.new").c_str(), (dir_ + "/c.pem").c_str()), 0);
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 3u);

  // Files it no longer names are no longer watched.
  write("web.yml", users("alice"));
  EXPECT_FALSE(r.Refresh());
  write("k.pem", "fourth");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 4u);
}

TEST_F(ReloaderTest, FailedApplyIsRetriedWhenAFileChanges) {
  write("web.yml", "tls_server_config:\n  cert_file: c.pem\n  key_file: k.pem\n");
  write("k.pem", "half rotated");
  Reloader r(path_, recorder("key does not match"), std::chrono::seconds(0));
  EXPECT_EQ(r.Load().message(), "key does not match");
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);
  write("k.pem", "rotated");
  EXPECT_EQ(r.Refresh().message(), "key does not match");
  EXPECT_EQ(applied_.size(), 2u);
}

TEST_F(ReloaderTest, LooksAtMostOncePerInterval) {
  write("web.yml", users("alice"));
  Reloader r(path_, recorder(), std::chrono::hours(1));
  ASSERT_FALSE(r.Load());
  write("web.yml", users("bob"));
  EXPECT_FALSE(r.Refresh());
  EXPECT_EQ(applied_.size(), 1u);
}

}  // namespace
}  // namespace web
