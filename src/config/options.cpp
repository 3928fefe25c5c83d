/*
 * Declares the command-line options in one table and keeps their parsed values. CommandLine builds
 * the parser's description from the table on first use, SetOptionValues copies a parse result into
 * one process-wide record, and the accessors read that record. The option names tie the table to
 * SetOptionValues, so a rename must be made in both.
 */
#include "config/options.h"

#include <cstdio>
#include <cstdlib>

namespace config {
namespace {

struct Row {
  const char* name;
  // 0 means that the option has no short letter.
  char letter;
  flags::Kind kind;
  const char* defaultText;
  const char* help;
};

// Usage order. "help" is the parser's own and only gets its short letter.
constexpr Row kOptions[] = {
    {"scrape_uri", 's', flags::Kind::Text, "", "Scrape URI"},
    {"insecure", 0, flags::Kind::Switch, "",
     "Ignore server certificate if using https, Default: false."},
    {"config", 'c', flags::Kind::Text, "/etc/orlix/authgauge.yaml", "Configuration file"},
    {"rate_limit_interval", 0, flags::Kind::Duration, "1s", "rate limit interval"},
    {"rate_limit_size", 0, flags::Kind::Integer, "100", "rate limit size"},
    {"use_ratelimit", 0, flags::Kind::Switch, "", "use rate limit"},
};

struct Values {
  std::string config;
  std::string scrapeUri;
  bool insecure = false;
  base::Duration rateLimitInterval = 0;
  int64_t rateLimitSize = 0;
  bool useRatelimit = false;
};

Values& values() {
  // A local static is built on first use, so the accessors work even when called from another
  // static's initialiser.
  static Values v;
  return v;
}

}  // namespace

const flags::Application& CommandLine() {
  static const flags::Application app = [] {
    flags::Application a;
    a.SetSummary("Prometheus exporter of SSH daemon processes and logins");
    for (const Row& r : kOptions) {
      flags::Option o;
      o.name = r.name;
      o.shortLetter = r.letter;
      o.kind = r.kind;
      o.defaultText = r.defaultText;
      o.help = r.help;
      if (base::Error err = a.Add(std::move(o))) {
        // The table above is the program's own: a clash is a bug in it.
        std::fprintf(stderr, "options: %s\n", err.message().c_str());
        std::abort();
      }
    }
    (void)a.SetShort("help", 'h');
    return a;
  }();
  return app;
}

void SetOptionValues(const std::vector<flags::Value>& parsed) {
  const flags::Application& app = CommandLine();
  // Find turns a name into a position in parsed, which must therefore hold one value per option in
  // the order of CommandLine(). A vector that is too short makes at() throw.
  auto at = [&](const char* name) -> const flags::Value& { return parsed.at(app.Find(name)); };
  Values& v = values();
  v.config = at("config").text;
  v.scrapeUri = at("scrape_uri").text;
  v.insecure = at("insecure").on;
  // A duration arrives in the same number field as an integer.
  v.rateLimitInterval = at("rate_limit_interval").number;
  v.rateLimitSize = at("rate_limit_size").number;
  v.useRatelimit = at("use_ratelimit").on;
}

// The text accessors return references into the shared record, so a reference taken earlier sees a
// later SetScrapeUriOption.
const std::string& ConfigOption() { return values().config; }
const std::string& ScrapeUriOption() { return values().scrapeUri; }
bool InsecureOption() { return values().insecure; }
base::Duration RateLimitIntervalOption() { return values().rateLimitInterval; }
int64_t RateLimitSizeOption() { return values().rateLimitSize; }
bool UseRatelimitOption() { return values().useRatelimit; }
void SetScrapeUriOption(std::string uri) { values().scrapeUri = std::move(uri); }

}  // namespace config
