/*
 * Binds YAML keys to the fields of the common configuration and the exporter settings, and decodes
 * text through those bindings. Each schema is a function-local static, built at the first call and
 * then shared by reference, so the decode functions can ask for it each time at little cost. The
 * logging schema is nested in the common one.
 */
#include "exporter/config_schema.h"

#include "lib/yaml/decode.h"

namespace exporter {
namespace {

const yamlx::Schema& loggingSchema() {
  static const yamlx::Schema s = yamlx::Schema::Of<logger::Config>("logger.Config")
                                     .Text("level", &logger::Config::Level)
                                     .Text("log_path", &logger::Config::LogPath)
                                     .Text("max_size", &logger::Config::MaxSize)
                                     .Duration("max_age", &logger::Config::MaxAge);
  return s;
}

}  // namespace

const yamlx::Schema& CommonConfigSchema() {
  // The key literals are the file's format: changing one, such as `metricsPath`, stops existing
  // files from setting that field.
  static const yamlx::Schema s = yamlx::Schema::Of<Config>("exporter.Config")
                                     .Record("log", &Config::Logging, loggingSchema())
                                     .Text("address", &Config::Address)
                                     .Integer("port", &Config::Port)
                                     .Text("metricsPath", &Config::MetricsPath);
  return s;
}

const yamlx::Schema& SettingsSchema() {
  static const yamlx::Schema s = yamlx::Schema::Of<config::Settings>("config.Settings")
                                     .Text("scrape_uri", &config::Settings::ScrapeUri)
                                     .Boolean("insecure", &config::Settings::Insecure);
  return s;
}

utils::Error DecodeCommonConfig(std::string_view text, Config& target, bool* found) {
  // The schema must be the one built for the type of `target`, because its entries are pointers to
  // that type's members.
  return yamlx::Decode(text, CommonConfigSchema(), target, found);
}

utils::Error DecodeSettings(std::string_view text, config::Settings& target, bool* found) {
  return yamlx::Decode(text, SettingsSchema(), target, found);
}

}  // namespace exporter
