/*
 * Ties the YAML keys of the configuration to the fields of the structs they fill, together with
 * the checks on their values. The two decode functions pass a text, the matching schema and the
 * target to yaml::Decode. The schemas are function-local statics, built on first use and shared by
 * later calls. A new setting needs its struct field and a line in the schema here.
 */
#include "config/schema.h"

#include <fmt/format.h>

#include <optional>

#include "config/journal_units.h"
#include "lib/yaml/decode.h"
#include "logger/journal.h"

namespace config {
namespace {

base::Error checkJournalLevel(std::string_view word) {
  // The parsed level is thrown away; it is there because ParseJournalLevel needs somewhere to put
  // it.
  std::optional<logger::Level> level;
  if (logger::ParseJournalLevel(word, level)) return {};
  return base::Error("must be error, warn, info or debug (empty: none)");
}

const yaml::Schema& loggingSchema() {
  // CommonConfigSchema nests this schema by reference under "log", and as a static it lives until
  // the program ends.
  static const yaml::Schema s =
      yaml::Schema::Of<logger::Config>("logger.Config")
          .Text("level", &logger::Config::Level)
          .Text("log_path", &logger::Config::LogPath)
          .Text("max_size", &logger::Config::MaxSize)
          .Duration("max_age", &logger::Config::MaxAge)
          .Text("journal_level", &logger::Config::JournalLevel, checkJournalLevel);
  return s;
}

base::Error checkCollection(std::string_view mode) {
  // The comparison is exact, so a word in other letter case or with stray blanks is refused.
  if (mode == exporter::kCollectCommands || mode == exporter::kCollectNative) return {};
  return base::Error(fmt::format("must be \"{}\" or \"{}\"", exporter::kCollectCommands,
                                 exporter::kCollectNative));
}

base::Error checkTimeLimit(int64_t limit) {
  // Zero passes on purpose, as it stands for no limit; the same check serves the three timeouts.
  if (limit < 0) return base::Error("must not be negative (0 switches the limit off)");
  return {};
}

}  // namespace

const yaml::Schema& CommonConfigSchema() {
  static const yaml::Schema s =
      yaml::Schema::Of<exporter::Config>("exporter.Config")
          .Record("log", &exporter::Config::Logging, loggingSchema())
          .Text("address", &exporter::Config::Address)
          .Integer("port", &exporter::Config::Port)
          .Text("metricsPath", &exporter::Config::MetricsPath)
          // The names go to journalctl's argument list; without
          // any, it would read every unit's journal.
          .TextList("journal_units", &exporter::Config::JournalUnits,
                    {.nonEmpty = true, .item = ValidateUnitName})
          .Text("collection", &exporter::Config::Collection, checkCollection)
          .Text("journal_directory", &exporter::Config::JournalDirectory)
          .Duration("read_header_timeout", &exporter::Config::ReadHeaderTimeout, checkTimeLimit)
          .Duration("idle_timeout", &exporter::Config::IdleTimeout, checkTimeLimit)
          .Duration("write_timeout", &exporter::Config::WriteTimeout, checkTimeLimit)
          .Text("web_config_file", &exporter::Config::WebConfigFile);
  return s;
}

const yaml::Schema& SettingsSchema() {
  // These keys have no checks attached here, so the scrape URI's form is not looked at by this
  // schema.
  static const yaml::Schema s = yaml::Schema::Of<Settings>("config.Settings")
                                    .Text("scrape_uri", &Settings::ScrapeUri)
                                    .Boolean("insecure", &Settings::Insecure);
  return s;
}

base::Error DecodeCommonConfig(std::string_view text, exporter::Config& target, bool* found) {
  // Decoding writes straight into target, so values the text does not set keep what the caller put
  // there.
  return yaml::Decode(text, CommonConfigSchema(), target, found);
}

base::Error DecodeSettings(std::string_view text, Settings& target, bool* found) {
  return yaml::Decode(text, SettingsSchema(), target, found);
}

}  // namespace config
