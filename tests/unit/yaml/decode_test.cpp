/*
 * Checks Decode on YAML text, from plain fields to merges, encodings, syntax errors and inputs
 * built to exhaust it. The cases decode into a record that already holds values, then compare the
 * exact error text and the record, so a field wrongly changed or wrongly kept shows. Two kinds of
 * failure run through the tables: a value of the wrong type is reported with its line while the
 * other fields are still set, whereas a broken or oversized document sets nothing. The schemas tie
 * YAML keys to struct members, and their names, such as test.Conf, appear in the errors.
 */
#include "lib/yaml/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/duration.h"

namespace yaml {
namespace {

// A record shaped like the configuration: a nested record and one field of
// each kind.
struct Log {
  std::string level;
  std::string path;
  // Nanoseconds: a plain 3600 in the text is stored as 3600, and "90s" as 90 * base::kSecond.
  int64_t age = 0;
  // Compares member by member, so the tests also notice a write to a field that the input does not
  // mention.
  bool operator==(const Log&) const = default;
};
struct Conf {
  Log log;
  std::string address;
  int64_t port = 0;
  bool insecure = false;
  bool operator==(const Conf&) const = default;
};

// Key and member names may differ: log_path fills path and max_age fills age. The local static is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const Schema& logSchema() {
  static const Schema s = Schema::Of<Log>("test.Log")
                              .Text("level", &Log::level)
                              .Text("log_path", &Log::path)
                              .Duration("max_age", &Log::age);
  return s;
}
const Schema& confSchema() {
  // Calling logSchema() here builds the nested schema first, whichever test runs first. This
  // schema is not strict, so keys without a field, such as metrics_path, are skipped without an
  // error; the anchor tests define their anchors under such keys.
  static const Schema s = Schema::Of<Conf>("test.Conf")
                              .Record("log", &Conf::log, logSchema())
                              .Text("address", &Conf::address)
                              .Integer("port", &Conf::port)
                              .Boolean("insecure", &Conf::insecure);
  return s;
}

// Each field but insecure starts nonzero, so a zeroed field can be told from an untouched one.
const Conf kStart{{"debug", "/var/log/x.log", 168 * base::kHour}, "127.0.0.1", 8080, false};

using Edit = void (*)(Conf&);
// For cases that must leave the record as it was, which are mostly refused inputs.
void same(Conf&) {}

struct Case {
  std::string name;
  std::string input;
  Edit edit;        // what decoding changes in kStart
  std::string err;  // exact error text; empty for success
};

// The text in UTF-16, with a byte-order mark.
std::string utf16(std::u16string_view text, bool bigEndian) {
  // Works on single UTF-16 code units and does not check surrogate pairs, so a lone 0xDC00 goes
  // into the bytes as it is and reaches Decode.
  std::string out;
  auto put = [&](char16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    // The braces make a string of exactly these two bytes, even when one is zero: u'p' is 0x0070,
    // so big-endian gives 00 70 and little-endian 70 00.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  };
  // The mark comes out as FE FF in big-endian and FF FE in little-endian, which tells a reader the
  // byte order.
  put(u'\uFEFF');
  for (char16_t u : text) put(u);
  return out;
}

// Each mismatch follows this header on its own line, so callers pass text that starts with "\n
// line N: " and repeat that for every further mismatch.
std::string unmarshal(std::string lines) { return "yaml: unmarshal errors:" + lines; }

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conf got = kStart;
    base::Error err = Decode(c.input, confSchema(), got);
    // The expected record starts from kStart, not from got, and the edit names only what changes.
    // It is compared after errors too, since a mismatch in one field must not stop the others from
    // being set.
    Conf want = kStart;
    c.edit(want);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(got, want);
  }
}

// A null, written as nothing, ~ or a null word, zeroes its field, and a null record zeroes
// everything under it; an absent key leaves its field alone. So "log:" clears level, path and age,
// while "log:" with only "level: info" below it changes level and keeps the other two. Quoting
// matters: '~' is the text "~", not a null, and "9100" in quotes is text that an integer field
// refuses.
TEST(Decode, FieldsAndNulls) {
  // Repeated keys are applied in turn: a second port replaces the first, but a second log only
  // adds to it, so level and log_path both stay set. Reading ends with the first document, so even
  // an unclosed bracket or control bytes after "---" or "..." cause no error.
  runCases({
      {"port only", "port: 9100\n", [](Conf& c) { c.port = 9100; }, ""},
      {"quoted port, other keys still apply", "port: \"9100\"\naddress: 0.0.0.0\n",
       [](Conf& c) { c.address = "0.0.0.0"; },
       unmarshal("\n  line 1: cannot unmarshal !!str `9100` into int64")},
      {"empty log zeroes the nested record", "log:\nport: 1\n",
       [](Conf& c) { c.log = {}, c.port = 1; }, ""},
      {"null words zero fields", "address: ~\nport: null\ninsecure: NULL\nlog: {level: Null}\n",
       [](Conf& c) { c.address = "", c.port = 0, c.log.level = ""; }, ""},
      {"document start only zeroes everything", "---\n", [](Conf& c) { c = {}; }, ""},
      {"null document", "--- ~\n", [](Conf& c) { c = {}; }, ""},
      {"nested keys absent keep their values", "log:\n  level: info\n",
       [](Conf& c) { c.log.level = "info"; }, ""},
      {"text from any scalar", "address: 8080\nlog: {level: yes, log_path: '~'}\n",
       [](Conf& c) { c.address = "8080", c.log.level = "yes", c.log.path = "~"; }, ""},
      {"block scalar", "address: |\n  a\n  b\n", [](Conf& c) { c.address = "a\nb\n"; }, ""},
      {"keys are exact and case-sensitive",
       "Port: 1\nPORT: 2\nport : 3\n'port': 4\nmetrics_path: x\n", [](Conf& c) { c.port = 4; }, ""},
      {"repeated key: later wins", "port: 1\nport: 2\n", [](Conf& c) { c.port = 2; }, ""},
      {"repeated nested record: both apply", "log: {level: info}\nlog: {log_path: /p}\n",
       [](Conf& c) { c.log.level = "info", c.log.path = "/p"; }, ""},
      {"only the first document counts", "port: 1\n---\nport: 2\n", [](Conf& c) { c.port = 1; },
       ""},
      {"a broken second document is never read", "port: 1\n--- [\n\xff\xfe",
       [](Conf& c) { c.port = 1; }, ""},
      {"explicit end, junk after", "port: 1\n...\n\x01\x02", [](Conf& c) { c.port = 1; }, ""},
      {"scalar document", "hello\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `hello` into test.Conf")},
      {"sequence document", "- port: 1\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!seq into test.Conf")},
  });
}

// The written form decides the type before the value is converted. 0x2384 gives 9092, 017 and 0o17
// both give 15, but 08 has no octal reading and becomes the float 8. Floats are cut toward zero,
// so -1.9 gives -1. Both ends of int64 are accepted and one step beyond either is refused, leaving
// port at 8080. A tag overrides the form: !!int "12" is a number, !!str 5 is text.
TEST(Decode, Integers) {
  // Errors quote up to ten characters of the value whole; a longer one is cut to seven and "...".
  // The minus sign counts, hence `-922337...`. The count is in characters, not bytes: eleven
  // two-byte letters are cut to seven letters, never through the middle of one.
  runCases({
      {"sign", "port: -1\n", [](Conf& c) { c.port = -1; }, ""},
      {"plus", "port: +9100\n", [](Conf& c) { c.port = 9100; }, ""},
      {"hex", "port: 0x2384\n", [](Conf& c) { c.port = 9092; }, ""},
      {"negative hex", "port: -0X10\n", [](Conf& c) { c.port = -16; }, ""},
      {"octal 0o", "port: 0o17\n", [](Conf& c) { c.port = 15; }, ""},
      {"octal leading zero", "port: 017\n", [](Conf& c) { c.port = 15; }, ""},
      {"binary", "port: 0b101\n", [](Conf& c) { c.port = 5; }, ""},
      {"underscores", "port: 9_1_00\n", [](Conf& c) { c.port = 9100; }, ""},
      {"float truncated", "port: 9100.9\n", [](Conf& c) { c.port = 9100; }, ""},
      {"negative float toward zero", "port: -1.9\n", [](Conf& c) { c.port = -1; }, ""},
      {"exponent", "port: 1e3\n", [](Conf& c) { c.port = 1000; }, ""},
      {"08 is no octal but a float", "port: 08\n", [](Conf& c) { c.port = 8; }, ""},
      {"int64 max", "port: 9223372036854775807\n", [](Conf& c) { c.port = INT64_MAX; }, ""},
      {"int64 min", "port: -9223372036854775808\n", [](Conf& c) { c.port = INT64_MIN; }, ""},
      {"core tag on quoted text", "port: !!int \"12\"\n", [](Conf& c) { c.port = 12; }, ""},
      {"beyond int64", "port: 9223372036854775808\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!int `9223372...` into int64")},
      {"below int64", "port: -9223372036854775809\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!int `-922337...` into int64")},
      {"float beyond int64", "port: 1e19\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!float `1e19` into int64")},
      {"nan", "port: .nan\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!float `.nan` into int64")},
      {"bool", "port: true\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!bool `true` into int64")},
      {"prefix without digits", "port: 0x\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `0x` into int64")},
      {"str tag", "port: !!str 5\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `5` into int64")},
      {"ill-typed core tag", "port: !!int abc\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!int `abc` into int64")},
      {"sequence", "port: [1]\n", same, unmarshal("\n  line 1: cannot unmarshal !!seq into int64")},
      {"ten characters are shown whole", "port: abcdefghij\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `abcdefghij` into int64")},
      {"eleven characters are cut",
       "port: \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str "
                 "`\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9...` into int64")},
  });
}

// A plain number is taken as nanoseconds and a fraction is dropped, so 1.9 gives 1. Text must
// carry a unit, quoted or not: "90s" works, but '3600' in quotes is text without one and is
// refused, as is 7d.
TEST(Decode, DurationsAndBooleans) {
  runCases({
      {"plain integer is nanoseconds", "log: {max_age: 3600}\n", [](Conf& c) { c.log.age = 3600; },
       ""},
      {"duration syntax", "log: {max_age: 1h30m}\n",
       [](Conf& c) { c.log.age = 90 * base::kMinute; }, ""},
      {"quoted duration syntax", "log: {max_age: \"90s\"}\n",
       [](Conf& c) { c.log.age = 90 * base::kSecond; }, ""},
      {"plain float truncated", "log: {max_age: 1.9}\n", [](Conf& c) { c.log.age = 1; }, ""},
      {"null", "log: {max_age: ~}\n", [](Conf& c) { c.log.age = 0; }, ""},
      {"7d", "log:\n  max_age: 7d\n", same,
       unmarshal("\n  line 2: cannot unmarshal !!str `7d` into time.Duration")},
      {"quoted number has no unit", "log: {max_age: '3600'}\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `3600` into time.Duration")},
      {"yes", "insecure: yes\n", [](Conf& c) { c.insecure = true; }, ""},
      {"on", "insecure: on\n", [](Conf& c) { c.insecure = true; }, ""},
      {"Y", "insecure: Y\n", [](Conf& c) { c.insecure = true; }, ""},
      {"TRUE", "insecure: TRUE\n", [](Conf& c) { c.insecure = true; }, ""},
      {"off after on", "insecure: on\ninsecure: Off\n", same, ""},
      {"quoted true", "insecure: \"true\"\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `true` into bool")},
      {"other words", "insecure: tRue\ninsecure: 1\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `tRue` into bool"
                 "\n  line 2: cannot unmarshal !!int `1` into bool")},
      {"nested record from a scalar", "log: debug\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `debug` into test.Log")},
      {"text from a mapping", "address: {a: 1}\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!map into string")},
      {"every mismatch in order, the rest applied",
       "port: x\nlog:\n  level: [a]\n  log_path: /p\n  max_age: 7d\ninsecure: 2\naddress: ok\n",
       [](Conf& c) { c.log.path = "/p", c.address = "ok"; },
       unmarshal("\n  line 1: cannot unmarshal !!str `x` into int64"
                 "\n  line 3: cannot unmarshal !!seq into string"
                 "\n  line 5: cannot unmarshal !!str `7d` into time.Duration"
                 "\n  line 6: cannot unmarshal !!int `2` into bool")},
  });
}

// Every plain word that YAML 1.1 reads as a boolean. Each decodes over the
// other value, so a word that is not taken shows.
TEST(Decode, BooleanWords) {
  // Words are taken in lower case, capitalized or in full capitals; a mix such as tRue is refused
  // in the test above.
  const std::pair<bool, std::vector<const char*>> table[] = {
      {true, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}},
      {false, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}},
  };
  for (const auto& [value, words] : table) {
    for (const char* word : words) {
      SCOPED_TRACE(word);
      Conf got = kStart;
      got.insecure = !value;
      base::Error err = Decode("insecure: " + std::string(word) + "\n", confSchema(), got);
      // Built from kStart again, so the comparison also shows that no field besides insecure
      // moved.
      Conf want = kStart;
      want.insecure = value;
      EXPECT_EQ(err.message(), "");
      EXPECT_EQ(got, want);
    }
  }
}

// A key written in the mapping beats a merged one, whether "<<" stands before or after it. Among
// several merge sources the earlier wins, the reverse of the rule for repeated keys: in [*a, *b]
// port is 1 from a, and address comes from b because a has none.
TEST(Decode, AnchorsAliasesAndMerges) {
  runCases({
      {"alias of a scalar", "x: &p 9100\nport: *p\n", [](Conf& c) { c.port = 9100; }, ""},
      {"alias of a mapping", "l: &l {level: info}\nlog: *l\n",
       [](Conf& c) { c.log.level = "info"; }, ""},
      {"merged keys lose to written ones, wherever the merge stands",
       "base: &b {port: 1, address: a}\n<<: *b\nport: 2\n",
       [](Conf& c) { c.port = 2, c.address = "a"; }, ""},
      {"merge after the keys", "port: 5\n<<: {port: 6, insecure: yes}\n",
       [](Conf& c) { c.port = 5, c.insecure = true; }, ""},
      {"earlier sources win", "a: &a {port: 1}\nb: &b {port: 2, address: b}\n<<: [*a, *b]\n",
       [](Conf& c) { c.port = 1, c.address = "b"; }, ""},
      {"nested merge", "d: &d {level: info, max_age: 1h}\nlog:\n  <<: *d\n  level: warn\n",
       [](Conf& c) { c.log.level = "warn", c.log.age = base::kHour; }, ""},
      {"merge of a merge", "a: &a {port: 1}\nb: &b {<<: *a, address: b}\n<<: *b\n",
       [](Conf& c) { c.port = 1, c.address = "b"; }, ""},
      {"quoted << is a plain key", "'<<': {port: 1}\n", same, ""},
      {"merge needs mappings", "<<: 5\nport: 1\n", [](Conf& c) { c.port = 1; },
       unmarshal("\n  line 1: map merge requires map or sequence of maps as the value")},
      {"merged mismatches in text order", "a: &a {port: x}\ninsecure: maybe\n<<: *a\n", same,
       unmarshal("\n  line 1: cannot unmarshal !!str `x` into int64"
                 "\n  line 2: cannot unmarshal !!str `maybe` into bool")},
  });
}

TEST(Decode, Encodings) {
  // The odd-length case adds one byte after complete two-byte units, so the last unit has only
  // half its bytes. The binary case passes its length of 8 because it holds zero bytes, at which a
  // string built from the bare literal would end.
  runCases({
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFport: 1\n", [](Conf& c) { c.port = 1; }, ""},
      {"UTF-16 LE", utf16(u"port: 9100\naddress: h\u00e9\n", false),
       [](Conf& c) { c.port = 9100, c.address = "h\u00e9"; }, ""},
      {"UTF-16 BE", utf16(u"port: 9100\naddress: h\u00e9\n", true),
       [](Conf& c) { c.port = 9100, c.address = "h\u00e9"; }, ""},
      {"UTF-16 lone surrogate", utf16(u"port: 1\naddress: \xDC00\n", false), same,
       "yaml: line 2: unexpected low surrogate area"},
      {"UTF-16 odd length", utf16(u"port: 1\n", true) + "x", same,
       "yaml: line 2: incomplete UTF-16 character"},
      {"invalid UTF-8", "port: 1\naddress: \xC3\x28\n", same,
       "yaml: line 2: invalid trailing UTF-8 octet"},
      {"binary junk", std::string("\x7f\x45\x4c\x46\x02\x01\x00\x00", 8), same,
       "yaml: line 1: control characters are not allowed"},
  });
}

TEST(Decode, SyntaxErrorsSetNothing) {
  runCases({
      {"bad indentation after a good key", "port: 1\n  bad: 2\n", same,
       "yaml: line 2: mapping values are not allowed in this context"},
      {"unclosed flow sequence", "port: 1\naddress: [a", same,
       "yaml: line 2: did not find expected ',' or ']'"},
      {"unclosed quote", "port: 1\naddress: 'x\n", same,
       "yaml: line 3: found unexpected end of stream"},
      {"tab", "port: 1\n\tlog: 2\n", same,
       "yaml: line 2: found a tab character that violates indentation"},
      {"unknown anchor", "port: 1\naddress: *nowhere\n", same,
       "yaml: line 2: unknown anchor 'nowhere' referenced"},
      {"anchor inside itself", "&x {port: 1, <<: *x}\n", same,
       "yaml: line 1: anchor 'x' value contains itself"},
  });
}

TEST(Decode, EmptyInputHoldsNoDocument) {
  for (std::string_view text : {"", "# only a comment\n\n", "\xEF\xBB\xBF"}) {
    Conf got = kStart;
    // Starts as the opposite of the expected answer, so the check fails if Decode does not write
    // it. No error and an unchanged record are not enough to tell an empty input from one that
    // sets nothing; this flag is.
    bool found = true;
    EXPECT_FALSE(Decode(text, confSchema(), got, &found));
    EXPECT_FALSE(found) << text;
    EXPECT_EQ(got, kStart);
  }
  // "---" alone opens a document whose value is null, so it counts as found. The same input zeroes
  // the record in FieldsAndNulls, whereas the empty inputs above leave it as it was.
  Conf got = kStart;
  bool found = false;
  EXPECT_FALSE(Decode("---\n", confSchema(), got, &found));
  EXPECT_TRUE(found);
}

// Hostile documents end in an error without changing the record, quickly.
TEST(Decode, BoundsHostileInput) {
  // Each line merges the mapping of the line before ten times. A short text thus asks for 10^9
  // copies of a0 once a9 is merged, and Decode must give up before doing that work.
  std::string laughs = "a0: &a0 {port: 1}\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]}\n";
  }
  // Nine items in a, and nine aliases of the previous list in each of b to j, would make 9^10,
  // about 3.5 billion, items in j. These keys have no field in the schema, so nothing needs the
  // lists expanded and port is still set.
  std::string lols = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    lols += std::string(1, c) + ": &" + c + " [";
    // c - 1 is an int, so it is turned back into a char to append the previous letter.
    for (int j = 0; j < 9; ++j) lols += std::string(j ? ", *" : "*") + static_cast<char>(c - 1);
    lols += "]\n";
  }
  std::string many = "port: [";
  // The loop includes kMaxNodes itself, so the list has one item more than the limit even before
  // the nodes around it are counted.
  for (size_t i = 0; i <= kMaxNodes; ++i) many += "1,";
  many += "]\n";
  auto start = std::chrono::steady_clock::now();
  // The 999 brackets and the mapping around them make 1000 levels, the deepest allowed, so only a
  // type mismatch is reported. The oversized input is "port: 1", a newline and a "#" followed by
  // kMaxInputBytes characters, nine bytes over the limit; as the filler is a comment, nothing but
  // its size can cause the refusal.
  runCases({
      {"aliases expanded through merges", laughs + "<<: *a9\n", same,
       "yaml: document contains excessive aliasing"},
      {"aliases of sequences are never expanded", lols + "port: 1\n", [](Conf& c) { c.port = 1; },
       ""},
      {"deep nesting", "port: " + std::string(100000, '['), same,
       "yaml: line 1: document nested deeper than 1000 levels"},
      {"nesting within the bound", "port: " + std::string(999, '[') + std::string(999, ']') + "\n",
       same, unmarshal("\n  line 1: cannot unmarshal !!seq into int64")},
      {"too many nodes", many, same, "yaml: line 1: document has more than 100000 nodes"},
      {"too large", "port: 1\n#" + std::string(kMaxInputBytes, 'x'), same,
       "yaml: line 1: input is larger than 1048576 bytes"},
  });
  // One generous limit for all the cases together: it catches an expansion that runs away, not a
  // small slowdown.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Lists: one taking any items, one with rules like the journal units'.
struct Lists {
  std::vector<std::string> any;
  std::vector<std::string> names;
  // Shows that decoding goes on after a list is refused.
  std::string other;
  bool operator==(const Lists&) const = default;
};

// any has no rules, so it may be emptied. names refuses both [] and null as an empty list, and
// passes each item to the check below.
const Schema& listsSchema() {
  static const Schema s = Schema::Of<Lists>("test.Lists")
                              .TextList("any", &Lists::any)
                              .TextList("names", &Lists::names,
                                        {.nonEmpty = true,
                                         .item =
                                             [](std::string_view item) {
                                               // An empty error accepts the item; otherwise the
                                               // text ends the message, after the key and the
                                               // quoted item.
                                               return item.starts_with('-')
                                                          ? base::Error("starts with \"-\"")
                                                          : base::Error();
                                             }})
                              .Text("other", &Lists::other);
  return s;
}

TEST(Decode, TextLists) {
  // All members are filled, so a list that was kept can be told from one that was emptied.
  const Lists start{{"a"}, {"n"}, "o"};
  struct ListCase {
    std::string name;
    std::string input;
    Lists want;
    std::string err;
  };
  // A "-" and 99 more characters, 100 in all. Every prefix of it breaks the item rule, so the
  // cases can cut it to 64 or 65 characters around the quoting limit.
  const std::string longItem = "-" + std::string(99, 'x');
  // A list is replaced as a whole or not at all: in [p, {a: 1}, [q]] the item p is fine, but any
  // keeps its old "a" and both bad items are reported. Items keep their written text, so 8080 and
  // yes stay as they are and a null becomes "". In messages, items are quoted with escapes; 64
  // characters are shown whole, and from 65 on the rest is replaced by "..." after the closing
  // quote.
  const ListCase cases[] = {
      {"flow list, items as text",
       "any: [x, 8080, yes, '~', !!int abc]\n",
       {{"x", "8080", "yes", "~", "abc"}, {"n"}, "o"},
       ""},
      {"block list", "any:\n  - x\n  - y\n", {{"x", "y"}, {"n"}, "o"}, ""},
      {"null items are empty text", "any: [~, '']\n", {{"", ""}, {"n"}, "o"}, ""},
      {"null empties a list without rules", "any:\n", {{}, {"n"}, "o"}, ""},
      {"empty list without rules", "any: []\n", {{}, {"n"}, "o"}, ""},
      {"later key wins", "any: [x]\nany: [y]\n", {{"y"}, {"n"}, "o"}, ""},
      {"alias of a list and of items",
       "l: &l [p, q]\ni: &i r\nany: *l\nnames: [*i, *i]\n",
       {{"p", "q"}, {"r", "r"}, "o"},
       ""},
      {"merged", "<<: {names: [m]}\n", {{"a"}, {"m"}, "o"}, ""},
      {"accepted by the rules", "names: [p, q]\n", {{"a"}, {"p", "q"}, "o"}, ""},
      {"a null document zeroes lists", "---\n", {}, ""},
      {"scalar", "any: x\n", start,
       unmarshal("\n  line 1: cannot unmarshal !!str `x` into []string")},
      {"mapping", "any: {x: 1}\n", start,
       unmarshal("\n  line 1: cannot unmarshal !!map into []string")},
      {"unusable items keep the whole list",
       "any: [p, {a: 1}, [q]]\nother: z\n",
       {{"a"}, {"n"}, "z"},
       unmarshal("\n  line 1: cannot unmarshal !!map into string"
                 "\n  line 1: cannot unmarshal !!seq into string")},
      {"refused item, named with its key and line",
       "names:\n  - p\n  - -x\nother: z\n",
       {{"a"}, {"n"}, "z"},
       unmarshal("\n  line 3: invalid names item \"-x\": starts with \"-\"")},
      {"refused empty list", "names: []\n", start,
       unmarshal("\n  line 1: invalid names: empty list")},
      {"refused null", "names: ~\n", start, unmarshal("\n  line 1: invalid names: empty list")},
      {"refused items are quoted", "names: [\"-a\\nb\"]\n", start,
       unmarshal("\n  line 1: invalid names item \"-a\\nb\": starts with \"-\"")},
      {"refused items of 64 characters are shown whole",
       "names: [" + longItem.substr(0, 64) + "]\n", start,
       unmarshal("\n  line 1: invalid names item \"" + longItem.substr(0, 64) +
                 "\": starts with \"-\"")},
      {"65 characters are cut", "names: [" + longItem.substr(0, 65) + "]\n", start,
       unmarshal("\n  line 1: invalid names item \"" + longItem.substr(0, 64) +
                 "\"...: starts with \"-\"")},
      {"long refused items are cut", "names: [" + longItem + "]\n", start,
       unmarshal("\n  line 1: invalid names item \"" + longItem.substr(0, 64) +
                 "\"...: starts with \"-\"")},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    Lists got = start;
    base::Error err = Decode(c.input, listsSchema(), got);
    EXPECT_EQ(err.message(), c.err);
    // Compared member by member, so a failure names the list that differs.
    EXPECT_EQ(got.any, c.want.any);
    EXPECT_EQ(got.names, c.want.names);
    EXPECT_EQ(got.other, c.want.other);
  }
}

// A strict record with a map and a nested strict record, as a web
// configuration file is decoded.
struct Inner {
  std::string name;
  bool operator==(const Inner&) const = default;
};
struct Outer {
  std::map<std::string, std::string> headers;
  Inner inner;
  std::string other;
  bool operator==(const Outer&) const = default;
};

// The inner schema is declared first because the outer one is built from it. Strict is set on
// both, which turns a key without a field into an error where confSchema would skip it.
const Schema& strictSchema() {
  static const Schema inner = Schema::Of<Inner>("test.Inner").Text("name", &Inner::name).Strict();
  static const Schema s = Schema::Of<Outer>("test.Outer")
                              .TextMap("headers", &Outer::headers)
                              .Record("inner", &Outer::inner, inner)
                              .Text("other", &Outer::other)
                              .Strict();
  return s;
}

// An unknown key is reported like a mismatch, with its line and the record's type name, and does
// not stop the rest: other becomes "z" although bogus is refused.
TEST(Decode, StrictRecordsAndMaps) {
  const Outer start{{{"a", "1"}}, {"n"}, "o"};
  // Holds the whole expected record instead of an edit, and hides the Case used by runCases.
  struct Case {
    std::string name;
    std::string input;
    Outer want;
    std::string err;
  };
  // A map is replaced, not added to: the starting entry "a" is gone after any accepted headers
  // value. One value that is not a scalar refuses the whole map, so in {k: [v], j: w} the usable j
  // is not stored either. Values are kept as written, with null as "".
  const Case cases[] = {
      {"map in order of keys, values as text",
       "headers: {X-B: 2, X-A: yes, X-C: ~}\n",
       {{{"X-A", "yes"}, {"X-B", "2"}, {"X-C", ""}}, {"n"}, "o"},
       ""},
      {"later key wins", "headers:\n  k: 1\n  k: 2\n", {{{"k", "2"}}, {"n"}, "o"}, ""},
      {"null empties the map", "headers:\n", {{}, {"n"}, "o"}, ""},
      {"unknown key named, the rest applied",
       "other: z\nbogus: 1\n",
       {{{"a", "1"}}, {"n"}, "z"},
       unmarshal("\n  line 2: field bogus not found in type test.Outer")},
      {"unknown nested key",
       "inner:\n  name: m\n  nmae: x\n",
       {{{"a", "1"}}, {"m"}, "o"},
       unmarshal("\n  line 3: field nmae not found in type test.Inner")},
      {"map as a list", "headers: [a]\n", start,
       unmarshal("\n  line 1: cannot unmarshal !!seq into map[string]string")},
      {"map as a scalar", "headers: a\n", start,
       unmarshal("\n  line 1: cannot unmarshal !!str `a` into map[string]string")},
      {"a value that is not a scalar keeps the whole map", "headers: {k: [v], j: w}\n", start,
       unmarshal("\n  line 1: cannot unmarshal !!seq into string")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outer got = start;
    base::Error err = Decode(c.input, strictSchema(), got);
    EXPECT_EQ(err.message(), c.err);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace yaml
