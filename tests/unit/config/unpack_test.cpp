/*
 * Feeds YAML, from strings and from files in a temporary directory, to the two readers of the
 * configuration file: UnpackFile, which fills Settings, and the decoder and loader of
 * exporter::Config. Each reader takes its own keys from the same file and ignores the other's. The
 * targets are filled in beforehand, because much of what is checked is what a failed or partial
 * decode leaves untouched. Error texts are compared in full, line numbers included, so a change of
 * wording in the readers has to be made here too.
 */
#include "config/unpack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "config/file.h"
#include "config/load.h"
#include "config/schema.h"
#include "exporter/config.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, which is removed with all its contents when the test
// ends.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/unpack_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the full path. The stream is a temporary that is closed at the end of its statement,
  // so the text is on disk before a reader opens the path. A second call with the same name
  // replaces the file.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

// Starting values for the target, chosen so that a field left alone can be told from one that was
// decoded or reset.
const Settings kSet{"http://before", true};

TEST_F(ConfigFileTest, UnpackTable) {
  struct Case {
    std::string name;
    std::string text;
    // The complete settings expected afterwards, in the failing cases too.
    Settings want;
    std::string err;
  };
  // A file without any document gives EOF and changes nothing, but a bare "---" is a document
  // holding null and resets the target to an empty Settings. A syntax error discards everything,
  // even the valid scrape_uri on the line before it. A type mismatch costs only its own field:
  // scrape_uri becomes "u" while insecure keeps its earlier true, since the quoted "true" is a
  // string and not a bool.
  const Case cases[] = {
      {"valid",
       "port: 1\nscrape_uri: https://x/metrics\ninsecure: no\n",
       {"https://x/metrics", false},
       ""},
      {"common keys are foreign", "port: \"bad\"\nlog: 5\n", kSet, ""},
      {"empty", "", kSet, "EOF"},
      {"only comments", "# nothing\n\n# here\n", kSet, "EOF"},
      {"document start only", "---\n", {}, ""},
      {"syntax error", "scrape_uri: a\ninsecure: [\n", kSet,
       "yaml: line 3: did not find expected node content"},
      {"mismatch",
       "scrape_uri: u\ninsecure: \"true\"\n",
       {"u", true},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `true` into bool"},
      {"mismatched document", "- a\n", kSet,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy each round, so that no case sees what an earlier one decoded.
    Settings got = kSet;
    base::Error err = UnpackFile(write("c.yaml", c.text), got);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(got, c.want);
  }
}

// UnpackFile treats a missing file as a reason to log and go on, unlike ReadConfigFile, which
// returns an error for one.
TEST_F(ConfigFileTest, UnpackMissingFileIsNoError) {
  Settings got = kSet;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(UnpackFile(dir_ + "/none.yaml", got));
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find(dir_ + "/none.yaml file not found"), std::string::npos) << logged;
  EXPECT_EQ(got, kSet);
}

TEST_F(ConfigFileTest, UnpackUnopenableFile) {
  // A socket passes the status query but cannot be opened, even by root.
  std::string path = dir_ + "/sock";
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator. The zeroed address and the one byte held back keep the path
  // terminated.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Binding is what creates the socket's entry in the directory; nothing needs to listen on it.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Settings got = kSet;
  testing::internal::CaptureStderr();
  base::Error err = UnpackFile(path, got);
  std::string logged = testing::internal::GetCapturedStderr();
  close(s);
  EXPECT_EQ(err.message(), "open " + path + ": no such device or address");
  // The same failure is both logged, with a prefix, and returned to the caller.
  EXPECT_NE(logged.find("Failed to open config file: open " + path), std::string::npos) << logged;
  EXPECT_EQ(got, kSet);
}

TEST_F(ConfigFileTest, ReadErrors) {
  EXPECT_EQ(ReadConfigFile(dir_ + "/none").err.message(),
            "open " + dir_ + "/none: no such file or directory");
  // A directory can be opened, so the failure is reported as one of "read" and not of "open".
  EXPECT_EQ(ReadConfigFile(dir_).err.message(), "read " + dir_ + ": is a directory");
  // 2 << 20 is 2 MiB, twice the limit of 1048576 bytes.
  std::string big = write("big.yaml", "port: 1\n" + std::string(2 << 20, '#'));
  EXPECT_EQ(ReadConfigFile(big).err.message(),
            "read " + big + ": file is larger than 1048576 bytes");
  // The text before the filler is 9 bytes long, so the total is 9 + (1048576 - 9), exactly the
  // limit, which is still accepted.
  std::string atLimit = "port: 1\n#" + std::string((1 << 20) - 9, 'x');
  base::Result<std::string> r = ReadConfigFile(write("limit.yaml", atLimit));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, atLimit);
  Settings got = kSet;
  EXPECT_EQ(UnpackFile(dir_, got).message(), "read " + dir_ + ": is a directory");
}

// Which files are refused is the reader's to test (base/read_file_test.cpp);
// here, how a refusal reads and that it changes nothing.
TEST_F(ConfigFileTest, OnlyARegularFileIsRead) {
  // No writer: a plain open would wait for one.
  std::string fifo = dir_ + "/idle.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string want = "read " + fifo + ": not a regular file";
  alarm(5);  // ends the test should a FIFO be waited on again
  base::Result<std::string> text = ReadConfigFile(fifo);
  Settings got = kSet;
  base::Error err = UnpackFile(fifo, got);
  // Cancelled before the checks, so that the pending signal cannot end a later test.
  alarm(0);
  EXPECT_EQ(text.err.message(), want);
  EXPECT_EQ(err.message(), want);
  EXPECT_EQ(got, kSet);
}

TEST_F(ConfigFileTest, UnreadableByPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::string path = write("locked.yaml", "port: 1\n");
  // The file can still be removed in TearDown, since deleting depends on the permissions of the
  // directory and not on those of the file.
  chmod(path.c_str(), 0);
  EXPECT_EQ(ReadConfigFile(path).err.message(), "open " + path + ": permission denied");
  Settings got = kSet;
  EXPECT_EQ(UnpackFile(path, got).message(), "open " + path + ": permission denied");
}

TEST(CommonConfigSchema, KeysAndTypes) {
  // Only metricsPath sets the path; metrics_path is an unknown key and is passed over without an
  // error. scrape_uri and insecure are ignored here as well, so even "maybe" raises no complaint.
  exporter::Config got = exporter::kDefaultConfig;
  base::Error err = DecodeCommonConfig(
      "log:\n  level: info\n  log_path: /tmp/a.log\n  max_size: 5MB\n  max_age: 90s\n"
      "address: 0.0.0.0\nport: 9100\nmetricsPath: /m\nmetrics_path: /ignored\n"
      "journal_units: [ssh.service, sshd.service]\nscrape_uri: x\ninsecure: maybe\n"
      "collection: native\njournal_directory: /j\nread_header_timeout: 1s\nidle_timeout: 2s\n"
      "write_timeout: 3s\nweb_config_file: web.yml\n",
      got);
  EXPECT_FALSE(err) << err.message();
  // The values are given by position, so they have to follow the order of the fields in
  // exporter::Config and its log section.
  exporter::Config want{{"info", "/tmp/a.log", "5MB", 90 * base::kSecond},
                        "0.0.0.0",
                        9100,
                        "/m",
                        {"ssh.service", "sshd.service"},
                        "native",
                        "/j",
                        base::kSecond,
                        2 * base::kSecond,
                        3 * base::kSecond,
                        "web.yml"};
  EXPECT_EQ(got, want);

  got = exporter::kDefaultConfig;
  EXPECT_EQ(DecodeCommonConfig("log: [x]\nport: 1.5\nmetricsPath: {}\n", got).message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into logger.Config"
            "\n  line 3: cannot unmarshal !!map into string");
  want = exporter::kDefaultConfig;
  want.Port = 1;
  EXPECT_EQ(got, want);

  got = exporter::kDefaultConfig;
  // A document that is not a mapping is reported as one mismatch against the whole type.
  EXPECT_EQ(DecodeCommonConfig("7\n", got).message(),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `7` into exporter.Config");

  got = exporter::kDefaultConfig;
  EXPECT_FALSE(DecodeCommonConfig("log:\n", got));
  want = exporter::kDefaultConfig;
  // A null section is not the same as an absent one: it empties the log settings instead of
  // keeping their defaults.
  want.Logging = {};
  EXPECT_EQ(got, want);

  got = exporter::kDefaultConfig;
  EXPECT_FALSE(DecodeCommonConfig("---\n", got));
  // A null document does the same to the whole configuration, so even the port loses its default.
  EXPECT_EQ(got, exporter::Config{});
}

// The units go to journalctl's argument list: anything but a list of unit
// names is reported like any mismatch, and the units stay as they were.
TEST_F(ConfigFileTest, JournalUnitsTable) {
  // Written out instead of taken from kDefaultConfig, so that a change of the built-in default
  // fails here.
  const std::vector<std::string> kDefault = {"sshd.service"};
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;
    std::string err;  // the mismatch lines after "yaml: unmarshal errors:"
  };
  const Case cases[] = {
      {"absent", "port: 9100\n", kDefault, ""},
      {"flow list in order",
       "journal_units: [ssh.service, sshd.service]\n",
       {"ssh.service", "sshd.service"},
       ""},
      {"block list", "journal_units:\n  - ssh.service\n", {"ssh.service"}, ""},
      {"empty list", "journal_units: []\n", kDefault,
       "\n  line 1: invalid journal_units: empty list"},
      {"null", "journal_units:\nport: 1\n", kDefault,
       "\n  line 1: invalid journal_units: empty list"},
      {"bad name among good ones", "journal_units: [ssh.service, ssh]\n", kDefault,
       "\n  line 1: invalid journal_units item \"ssh\": has no unit type suffix such as .service"},
      {"option-like name", "journal_units:\n  - sshd.service\n  - --file=/etc/shadow\n", kDefault,
       "\n  line 3: invalid journal_units item \"--file=/etc/shadow\": starts with \"-\""},
      {"every bad item", "journal_units: ['-u', a/b.service]\n", kDefault,
       "\n  line 1: invalid journal_units item \"-u\": starts with \"-\""
       "\n  line 1: invalid journal_units item \"a/b.service\": holds \"/\"; a unit name holds "
       "letters, digits and \":_.@-\" only"},
      {"not a list", "journal_units: ssh.service\n", kDefault,
       "\n  line 1: cannot unmarshal !!str `ssh.ser...` into []string"},
      {"a mapping", "journal_units: {ssh.service: 1}\n", kDefault,
       "\n  line 1: cannot unmarshal !!map into []string"},
      {"nested list", "journal_units: [[ssh.service]]\n", kDefault,
       "\n  line 1: cannot unmarshal !!seq into string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each text takes two routes, decoded directly here and loaded from a file below, and both
    // must end in the same configuration.
    exporter::Config decoded = exporter::kDefaultConfig;
    base::Error err = DecodeCommonConfig(c.text, decoded);
    EXPECT_EQ(err.message(), c.err.empty() ? "" : "yaml: unmarshal errors:" + c.err);
    // Loaded from the file, the error is logged and the units stay.
    exporter::Config got = exporter::kDefaultConfig;
    testing::internal::CaptureStderr();
    LoadCommonConfig(write("c.yaml", c.text), got);
    std::string logged = testing::internal::GetCapturedStderr();
    // Only the units are compared with the table, because some cases also set the port.
    EXPECT_EQ(got.JournalUnits, c.want);
    EXPECT_EQ(decoded, got);
    // Both sides are bools: the log line must appear exactly when the case expects an error.
    EXPECT_EQ(
        logged.find("Failed to parse config file: yaml: unmarshal errors:") != std::string::npos,
        !c.err.empty())
        << logged;
  }
  // The other keys of the file still apply.
  exporter::Config got = exporter::kDefaultConfig;
  // "x" is refused for want of a unit type suffix, but the port after it is still decoded.
  EXPECT_TRUE(DecodeCommonConfig("journal_units: [x]\nport: 9100\n", got));
  EXPECT_EQ(got.Port, 9100);
  EXPECT_EQ(got.JournalUnits, kDefault);
}

// Each scalar key with a rule: a good value is taken, a refused one is
// reported like any mismatch (naming the key and the value) and the field
// keeps its default, and an absent key keeps the default.
TEST_F(ConfigFileTest, CheckedScalarKeysTable) {
  using exporter::Config;
  struct Case {
    std::string name;
    std::string text;
    std::function<void(Config&)> want;  // applied to the defaults
    std::string err;                    // the mismatch lines after "yaml: unmarshal errors:"
  };
  // The collection mode must match in case, but a journal level may be written "Error" and keeps
  // that spelling. An empty journal level is valid and means none, whereas an empty or null
  // collection is refused. "commands" changes nothing because it is the default already.
  const Case cases[] = {
      {"absent", "port: 9100\n", [](Config& c) { c.Port = 9100; }, ""},
      {"native", "collection: native\n", [](Config& c) { c.Collection = "native"; }, ""},
      {"commands", "collection: commands\n", [](Config&) {}, ""},
      {"unknown mode", "collection: fast\n", [](Config&) {},
       "\n  line 1: invalid collection \"fast\": must be \"commands\" or \"native\""},
      {"mode in another case", "collection: Native\n", [](Config&) {},
       "\n  line 1: invalid collection \"Native\": must be \"commands\" or \"native\""},
      {"null mode", "collection:\n", [](Config&) {},
       "\n  line 1: invalid collection \"\": must be \"commands\" or \"native\""},
      {"mode not a scalar", "collection: [native]\n", [](Config&) {},
       "\n  line 1: cannot unmarshal !!seq into string"},
      {"journal level", "log:\n  journal_level: warn\n",
       [](Config& c) { c.Logging.JournalLevel = "warn"; }, ""},
      {"journal level in another case", "log:\n  journal_level: Error\n",
       [](Config& c) { c.Logging.JournalLevel = "Error"; }, ""},
      {"journal level empty", "log:\n  journal_level: \"\"\n  level: info\n",
       [](Config& c) { c.Logging.Level = "info"; }, ""},
      {"unknown journal level", "log:\n  level: warn\n  journal_level: notice\n",
       [](Config& c) { c.Logging.Level = "warn"; },
       "\n  line 3: invalid journal_level \"notice\": must be error, warn, info or debug (empty: "
       "none)"},
      {"journal level not a scalar", "log:\n  journal_level: [warn]\n", [](Config&) {},
       "\n  line 2: cannot unmarshal !!seq into string"},
      {"journal directory", "journal_directory: /srv/journal\n",
       [](Config& c) { c.JournalDirectory = "/srv/journal"; }, ""},
      {"time limits", "read_header_timeout: 5s\nidle_timeout: 0\nwrite_timeout: 1m30s\n",
       [](Config& c) {
         c.ReadHeaderTimeout = 5 * base::kSecond;
         // Zero is accepted without a unit and switches the limit off, so it must not be mistaken
         // for an absent key.
         c.IdleTimeout = 0;
         // 1m30s is 60 + 30 seconds.
         c.WriteTimeout = 90 * base::kSecond;
       },
       ""},
      {"negative limit", "idle_timeout: -1s\nwrite_timeout: 2s\n",
       [](Config& c) { c.WriteTimeout = 2 * base::kSecond; },
       "\n  line 1: invalid idle_timeout \"-1s\": must not be negative (0 switches the limit "
       "off)"},
      {"limit not a duration", "read_header_timeout: soon\n", [](Config&) {},
       "\n  line 1: cannot unmarshal !!str `soon` into time.Duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config want = exporter::kDefaultConfig;
    // Applied on top of the defaults, so the comparisons of the full configuration also catch a
    // change to a field that the case does not mention.
    c.want(want);
    Config decoded = exporter::kDefaultConfig;
    base::Error err = DecodeCommonConfig(c.text, decoded);
    EXPECT_EQ(err.message(), c.err.empty() ? "" : "yaml: unmarshal errors:" + c.err);
    EXPECT_EQ(decoded, want);
    // Loaded from the file, the error is logged and the defaults stay.
    Config got = exporter::kDefaultConfig;
    testing::internal::CaptureStderr();
    // The loader's result is not a returned error but the log text, hence the capture around this
    // call alone.
    LoadCommonConfig(write("c.yaml", c.text), got);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, want);
    EXPECT_EQ(
        logged.find("Failed to parse config file: yaml: unmarshal errors:") != std::string::npos,
        !c.err.empty())
        << logged;
  }
}

}  // namespace
}  // namespace config
