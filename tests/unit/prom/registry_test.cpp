/*
 * Checks the rules for descriptors, constant metrics, registration and gathering, mainly through
 * exact error messages. Samples reach the registry from collectors made of lambdas, and hand-built
 * samples skip the constructors' checks so that Gather itself has to catch the fault. Descriptors
 * announced by a collector are judged at registration, while a collector that announces none is
 * accepted and its samples are judged at each gather. A gather with errors still returns the
 * families that passed, so tests often look at both the error and the surviving names.
 */
#include "lib/prom/registry.h"

#include <gtest/gtest.h>

#include "lib/prom/families.h"
#include "test_collector.h"

namespace prom {
namespace {

using testing::FuncCollector;
using testing::Pushing;
using testing::Raw;

// Also called on gathers that failed, so it relies on `families` being set even then. The names
// keep the order of the result, which lets callers check sorting too.
std::vector<std::string> names(const Registry::Gathered& g) {
  std::vector<std::string> out;
  for (const auto& f : g.families->items) out.push_back(f.name());
  return out;
}

// Both descriptors share the name and help and differ only in labels, so a test can put samples
// with and without a label under the one name "x".
const auto kGaugeX = NewDesc("x", "help", {});
const auto kGaugeXa = NewDesc("x", "help", {"a"});

// NewDesc hands back a descriptor even for bad input and records the problem in its `err`. An
// empty expected message stands for a valid descriptor.
TEST(NewDesc, Checks) {
  struct Case {
    std::string name, help;
    std::vector<std::string> variable;
    std::vector<std::pair<std::string, std::string>> constant;
    std::string err;
  };
  // Each refused row has a single fault, so the expected message doesn't depend on the order of
  // the checks. A colon is fine in a metric name but not in a label name, and a label name
  // starting with two underscores is refused. Duplicates count both among the variable labels and
  // between variable and constant ones.
  const Case cases[] = {
      {"ok:name_1", "h", {"a", "b"}, {{"c", "v"}}, ""},
      {"x", "", {}, {}, "empty help string"},
      {"1x", "h", {}, {}, "\"1x\" is not a valid metric name"},
      {"", "h", {}, {}, "\"\" is not a valid metric name"},
      {"x-y", "h", {}, {}, "\"x-y\" is not a valid metric name"},
      {"x", "h", {"a:b"}, {}, "\"a:b\" is not a valid label name for metric \"x\""},
      {"x", "h", {}, {{"__r", "v"}}, "\"__r\" is not a valid label name for metric \"x\""},
      {"x", "h", {}, {{"c", "\xff"}}, "label value \"\\xff\" is not valid UTF-8"},
      {"x",
       "h",
       {"a", "a"},
       {},
       "duplicate label names in constant and variable labels for metric \"x\""},
      {"x",
       "h",
       {"a"},
       {{"a", "v"}},
       "duplicate label names in constant and variable labels for metric \"x\""},
  };
  for (const auto& c : cases) {
    auto d = NewDesc(c.name, c.help, c.variable, c.constant);
    EXPECT_EQ(d->err.message(), c.err) << c.name;
  }
}

TEST(NewConstMetric, Checks) {
  EXPECT_FALSE(NewConstMetric(kGaugeXa, MetricType::Gauge, 1, {"v"}).err);
  EXPECT_EQ(NewConstMetric(kGaugeXa, MetricType::Gauge, 1, {}).err.message(),
            "inconsistent label cardinality: expected 1 label values but got 0 in []string{}");
  EXPECT_EQ(NewConstMetric(kGaugeXa, MetricType::Gauge, 1, {"a\xc3"}).err.message(),
            "label value \"a\\xc3\" is not valid UTF-8");
  // The fault lies in the descriptor; building a metric from it passes that error on.
  EXPECT_EQ(NewConstMetric(NewDesc("x", "", {}), MetricType::Gauge, 1).err.message(),
            "empty help string");
  // A summary needs a count, a sum and quantiles, so a single number can't make one.
  EXPECT_TRUE(NewConstMetric(kGaugeX, MetricType::Summary, 1).err);
}

TEST(Gather, EmptyRegistry) {
  // With no collectors the family list is still there to dereference, just empty.
  auto g = NewRegistry()->Gather();
  EXPECT_FALSE(g.err);
  EXPECT_TRUE(g.families->items.empty());
}

TEST(Gather, CollectorsInOrderFamiliesByName) {
  auto reg = NewRegistry();
  // Both lambdas append here without a lock, so the test counts on collectors running one after
  // the other, in the order they were registered.
  std::vector<std::string> calls;
  auto gauge = [](const char* name, double v) {
    return NewConstMetric(NewDesc(name, "h", {}), MetricType::Gauge, v).value;
  };
  reg->Register(std::make_shared<FuncCollector>([&](SampleSink& s) {
    calls.push_back("first");
    s.Push(gauge("z_last", 1));
  }));
  reg->Register(std::make_shared<FuncCollector>([&](SampleSink& s) {
    calls.push_back("second");
    s.Push(gauge("m_mid", 2));
    s.Push(gauge("a_first", 3));
  }));
  // Families arrive as z_last, m_mid, a_first and must come back by name, whichever collector
  // pushed them.
  auto g = reg->Gather();
  EXPECT_FALSE(g.err);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(names(g), (std::vector<std::string>{"a_first", "m_mid", "z_last"}));
}

TEST(Gather, SamplesSortedByLabelValues) {
  // Values follow the declared order, b then a, so {"2", "y"} means b=2 and a=y.
  auto d = NewDesc("x", "h", {"b", "a"});
  auto reg = NewRegistry();
  reg->Register(
      Pushing({Raw(d, MetricType::Gauge, 1, {"2", "y"}), Raw(d, MetricType::Gauge, 2, {"1", "z"}),
               Raw(d, MetricType::Gauge, 3, {"1", "x"})}));
  auto g = reg->Gather();
  // Fatal, because the loop below needs the first family to exist.
  ASSERT_FALSE(g.err);
  std::vector<double> order;
  for (const auto& m : g.families->items.at(0).metric()) {
    EXPECT_EQ(m.label(0).name(), "a");  // labels sorted by name
    order.push_back(m.gauge().value());
  }
  // As a/b pairs the samples are 1: y/2, 2: z/1, 3: x/1, which sort to 3, 1, 2. Sorting by the
  // declared order, b first, would give 3, 2, 1 instead.
  EXPECT_EQ(order, (std::vector<double>{3, 1, 2}));  // by a, then b
}

// Each case pushes its samples in one gather; failing samples are dropped and
// the rest still gathered.
TEST(Gather, Checks) {
  auto summary = [](std::shared_ptr<const Desc> d, std::vector<std::string> lv = {}) {
    return NewConstSummary(d, 1, 2, {{0.5, 1}}, lv).value;
  };
  auto histogram = [](std::shared_ptr<const Desc> d) {
    return NewConstHistogram(d, 1, 2, {{1, 1}}).value;
  };
  // `stamped2` is copied before either timestamp is set, so the two samples differ in their
  // timestamp alone.
  Sample stamped1 = Raw(kGaugeX, MetricType::Gauge, 1), stamped2 = stamped1;
  stamped1.timestampMs = 1;
  stamped2.timestampMs = 2;
  Sample empty = Raw(kGaugeX, MetricType::Gauge, 1);
  // Keeps a valid descriptor and type, so the missing value is the only thing to complain about.
  empty.hasValue = false;
  Sample noDesc = Raw(nullptr, MetricType::Gauge, 1);

  // `err` is the whole message, empty for success, and `families` lists the names that survive, in
  // sorted order.
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::string err;
    std::vector<std::string> families;
  };
  // A single error is reported bare; two or more are listed under a count. Where samples clash,
  // the one pushed first stays and the later one is dropped. A summary reserves its name plus
  // _count and _sum, a histogram also _bucket, and the clash is found whichever side comes first.
  // A bad byte shows up twice in one message: as \377 in the protobuf text of the metric and as
  // \xff in the quoted value.
  const Case cases[] = {
      {"duplicate",
       {Raw(kGaugeX, MetricType::Gauge, 1), Raw(kGaugeX, MetricType::Gauge, 1)},
       "collected metric \"x\" { gauge { value: 1 }} was collected before with the same name and "
       "label values",
       {"x"}},
      {"duplicate with labels",
       {Raw(kGaugeXa, MetricType::Gauge, 1, {"v"}), Raw(kGaugeXa, MetricType::Gauge, 2, {"v"})},
       "collected metric \"x\" { label { name: \"a\" value: \"v\" } gauge { value: 2 }} was "
       "collected before with the same name and label values",
       {"x"}},
      {"other timestamps are other samples", {stamped1, stamped2}, "", {"x"}},
      {"several errors",
       {Raw(kGaugeX, MetricType::Gauge, 1), Raw(kGaugeX, MetricType::Gauge, 2),
        Raw(NewDesc("y", "", {}), MetricType::Gauge, 1)},
       "2 error(s) occurred:\n"
       "* collected metric \"x\" { gauge { value: 2 }} was collected before with the same name "
       "and label values\n"
       "* empty help string",
       {"x"}},
      {"help mismatch",
       {Raw(kGaugeX, MetricType::Gauge, 1),
        Raw(NewDesc("x", "other", {"a"}), MetricType::Gauge, 2, {"v"})},
       "collected metric x label { name: \"a\" value: \"v\" } gauge { value: 2 } has help "
       "\"other\" but should have \"help\"",
       {"x"}},
      {"kind mismatch",
       {Raw(kGaugeX, MetricType::Gauge, 1), Raw(kGaugeXa, MetricType::Counter, 2, {"v"})},
       "collected metric x label { name: \"a\" value: \"v\" } counter { value: 2 } should be a "
       "Gauge",
       {"x"}},
      {"label value not UTF-8",
       {Raw(kGaugeXa, MetricType::Gauge, 1, {"\xff"}), Raw(kGaugeX, MetricType::Gauge, 1)},
       "collected metric \"x\" { label { name: \"a\" value: \"\\377\" } gauge { value: 1 }} has a "
       "label named \"a\" whose value is not utf8: \"\\xff\"",
       {"x"}},
      {"invalid descriptor",
       {Raw(NewDesc("9x", "h", {}), MetricType::Gauge, 1), Raw(kGaugeX, MetricType::Gauge, 1)},
       "\"9x\" is not a valid metric name",
       {"x"}},
      {"no descriptor", {noDesc}, "collected metric without a descriptor", {}},
      {"label count",
       {Raw(kGaugeXa, MetricType::Gauge, 1)},
       "error collecting metric Desc{fqName: \"x\", help: \"help\", constLabels: {}, "
       "variableLabels: {a}}: inconsistent label cardinality: expected 1 label values but got 0 "
       "in []string{}",
       {}},
      {"no value", {empty}, "empty metric collected: ", {}},
      {"quantile label on a summary",
       {summary(NewDesc("s", "h", {"quantile"}), {"q"})},
       "collected metric \"s\" { label { name: \"quantile\" value: \"q\" } summary { "
       "sample_count: 1 sample_sum: 2 quantile { quantile: 0.5 value: 1 } }} must not have an "
       "explicit \"quantile\" label",
       {}},
      {"le label on a histogram",
       {[] {
         // Only the value is taken here, since the refusal is expected from Gather. With no
         // buckets given, the printed histogram shows just its count and sum.
         auto s = NewConstHistogram(NewDesc("h", "h", {"le"}), 1, 2, {}, {"1"}).value;
         return s;
       }()},
       "collected metric \"h\" { label { name: \"le\" value: \"1\" } histogram { sample_count: 1 "
       "sample_sum: 2 }} must not have an explicit \"le\" label",
       {}},
      {"duplicate label name (hand-made descriptor)",
       {Raw(std::make_shared<Desc>(Desc{"x", "h", {"a", "a"}, {}, {}}), MetricType::Gauge, 1,
            {"1", "2"})},
       "collected metric \"x\" { label { name: \"a\" value: \"1\" } label { name: \"a\" value: "
       "\"2\" } gauge { value: 1 }} has two or more labels with the same name: a",
       {}},
      {"invalid label name (hand-made descriptor)",
       {Raw(std::make_shared<Desc>(Desc{"x", "h", {"a-b"}, {}, {}}), MetricType::Gauge, 1, {"1"})},
       "collected metric \"x\" { label { name: \"a-b\" value: \"1\" } gauge { value: 1 }} has a "
       "label with an invalid name: a-b",
       {}},
      {"summary then its _count",
       {summary(NewDesc("s", "h", {})), Raw(NewDesc("s_count", "h", {}), MetricType::Gauge, 1)},
       "collected metric named \"s_count\" collides with previously collected summary named \"s\"",
       {"s"}},
      {"summary may have a _bucket",
       {summary(NewDesc("s", "h", {})), Raw(NewDesc("s_bucket", "h", {}), MetricType::Gauge, 1)},
       "",
       {"s", "s_bucket"}},
      {"histogram then its _bucket",
       {histogram(NewDesc("h", "h", {})), Raw(NewDesc("h_bucket", "h", {}), MetricType::Gauge, 1)},
       "collected metric named \"h_bucket\" collides with previously collected histogram named "
       "\"h\"",
       {"h"}},
      {"_sum then its summary",
       {Raw(NewDesc("s_sum", "h", {}), MetricType::Gauge, 1), summary(NewDesc("s", "h", {}))},
       "collected histogram or summary named \"s\" collides with previously collected metric "
       "named \"s_sum\"",
       {"s_sum"}},
      {"_bucket then its histogram",
       {Raw(NewDesc("h_bucket", "h", {}), MetricType::Gauge, 1), histogram(NewDesc("h", "h", {}))},
       "collected histogram named \"h\" collides with previously collected metric named "
       "\"h_bucket\"",
       {"h_bucket"}},
  };
  for (const auto& c : cases) {
    // A fresh registry for each case keeps names and collectors of earlier cases from causing
    // clashes.
    auto reg = NewRegistry();
    // Pushing announces no descriptors, so even the samples with bad ones get past registration,
    // and the errors below come from the gather.
    ASSERT_FALSE(reg->Register(Pushing(c.samples)));
    auto g = reg->Gather();
    // Not fatal, so a wrong message still lets the names be compared and the remaining cases run.
    EXPECT_EQ(g.err.message(), c.err) << c.what;
    EXPECT_EQ(names(g), c.families) << c.what;
  }
}

// Both registrations run the same collector, so its sample arrives twice in one gather and the
// second copy is a duplicate.
TEST(Gather, SameCollectorTwiceFailsEveryGather) {
  auto reg = NewRegistry();
  auto c = Pushing({Raw(kGaugeX, MetricType::Gauge, 1)});
  ASSERT_FALSE(reg->Register(c));
  ASSERT_FALSE(reg->Register(c));  // no descriptors: accepted again
  // Two rounds show that the error comes back with each gather and isn't reported just once.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(reg->Gather().err.message().find("was collected before"), std::string::npos);
  }
}

TEST(Register, CollectorsWithDescriptors) {
  // Does nothing, because this test never gathers; registration works from the announced
  // descriptors.
  auto collect = [](SampleSink&) {};
  auto withDescs = [&](std::vector<std::shared_ptr<const Desc>> d) {
    return std::make_shared<FuncCollector>(collect, std::move(d));
  };
  auto a = NewDesc("a", "h", {"l"});
  auto reg = NewRegistry();
  ASSERT_FALSE(reg->Register(withDescs({a})));
  // withDescs makes a new collector object each time, so this counts as a duplicate because its
  // descriptors are the same, not because the object is.
  EXPECT_EQ(reg->Register(withDescs({a})).message(),
            "duplicate metrics collector registration attempted");
  // Here the set differs from the registered one by "b", so it isn't the same collector again, and
  // the error names the shared descriptor "a" instead.
  EXPECT_EQ(reg->Register(withDescs({a, NewDesc("b", "h", {})})).message(),
            "descriptor Desc{fqName: \"a\", help: \"h\", constLabels: {}, variableLabels: {l}} "
            "already exists with the same fully-qualified name and const label values");
  // The constant label k="v" sets this apart from the registered "a", which gets it past the
  // previous check. Descriptors of one name must still agree on help and label names, and the help
  // differs.
  EXPECT_EQ(reg->Register(withDescs({NewDesc("a", "other", {"l"}, {{"k", "v"}})})).message(),
            "a previously registered descriptor with the same fully-qualified name as "
            "Desc{fqName: \"a\", help: \"other\", constLabels: {k=\"v\"}, variableLabels: {l}} "
            "has different label names or a different help string");
  // Neither "c" is registered yet; the two conflict with each other inside one collector.
  EXPECT_EQ(reg->Register(withDescs({NewDesc("c", "h", {}), NewDesc("c", "h2", {})})).message(),
            "descriptors reported by collector have inconsistent label names or help strings for "
            "the same fully-qualified name, offending descriptor: Desc{fqName: \"c\", help: "
            "\"h2\", constLabels: {}, variableLabels: {}}");
  EXPECT_EQ(reg->Register(withDescs({NewDesc("d", "", {})})).message(),
            "descriptor Desc{fqName: \"d\", help: \"\", constLabels: {}, variableLabels: {}} is "
            "invalid: empty help string");
  // A refused registration leaves nothing behind: "c" is still free.
  EXPECT_FALSE(reg->Register(withDescs({NewDesc("c", "h", {})})));
}

// Announcing descriptors binds a collector to them: a sample with another descriptor is dropped
// and reported, while its proper samples are kept.
TEST(Gather, CheckedCollectorMustPushItsOwnDescriptors) {
  auto mine = NewDesc("mine", "h", {});
  auto reg = NewRegistry();
  ASSERT_FALSE(reg->Register(std::make_shared<FuncCollector>(
      [&](SampleSink& s) {
        s.Push(Raw(mine, MetricType::Gauge, 1));
        // This descriptor is valid and clashes with nothing, so being unannounced is its only
        // fault.
        s.Push(Raw(NewDesc("stray", "h", {}), MetricType::Gauge, 1));
      },
      std::vector{mine})));
  auto g = reg->Gather();
  EXPECT_EQ(g.err.message(),
            "collected metric stray gauge { value: 1 } with unregistered descriptor "
            "Desc{fqName: \"stray\", help: \"h\", constLabels: {}, variableLabels: {}}");
  EXPECT_EQ(names(g), (std::vector<std::string>{"mine"}));
}

}  // namespace
}  // namespace prom
