/*
 * Finds listed units whose name is merely an alias, and holds the name check and the Alias= reader
 * this needs. FindUnitAliases first asks lookUp for a directory entry of the name, where a symlink
 * can give the real unit. If no directory has an entry, declaredAliases reads the unit files and
 * gathers what ParseUnitAliases finds in them. The three outcomes of lookUp (no entry, an empty
 * string, another name) steer both paths and must stay distinct.
 */
#include "config/journal_units.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "base/quote.h"
#include "base/read_file.h"
#include "logger/logger.h"

namespace config {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxUnitName = 255;
constexpr std::string_view kUnitTypes[] = {"service", "socket",    "target", "device",
                                           "mount",   "automount", "swap",   "timer",
                                           "path",    "slice",     "scope"};
// Unit files are a few hundred bytes; a larger file is no unit file.
constexpr size_t kMaxUnitFile = 1 << 20;

bool unitNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(":_.@-").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view s) {
  // The carriage return is included so that files with CRLF line ends parse alike; the newline is
  // already gone when lines get here.
  constexpr std::string_view kBlank = " \t\r";
  size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

std::string_view unquote(std::string_view word) {
  // The size test keeps a word that is one lone quote from counting as its own closing quote.
  if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') &&
      word.back() == word.front()) {
    return word.substr(1, word.size() - 2);
  }
  return word;
}

// What the entry `name` of `dir` says about the name: absent (nullopt), a
// unit of its own (empty), or a symlink to the unit of another name.
std::optional<std::string> lookUp(const std::string& dir, const std::string& name) {
  fs::path path = fs::path(dir) / name;
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling link still counts as an entry.
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  if (!fs::is_symlink(st)) return std::string();
  // This gives the link's own text, one step deep: sshd.service linked to
  // /lib/systemd/system/ssh.service yields "ssh.service".
  fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::string();
  // A link to /dev/null masks the unit; a link to a file of the same name
  // only places it.
  std::string real = target.filename().string();
  if (target == "/dev/null" || real == name) return std::string();
  return real;
}

std::optional<std::string> readUnitFile(const std::string& path) {
  base::FileContent f = base::ReadWholeFile(path, kMaxUnitFile);
  if (f.err) return std::nullopt;
  return std::move(f.data);
}

// Every name that a unit file of `dirs` declares in Alias=, with the unit
// that declares it; on a clash the earlier directory wins, as in systemd.
std::map<std::string, std::string> declaredAliases(const std::vector<std::string>& dirs) {
  std::map<std::string, std::string> aliases;
  for (const std::string& dir : dirs) {
    std::error_code ec;
    std::vector<std::string> names;
    // With ec given, a directory that cannot be opened yields an empty range, so systems lacking
    // some of the directories are fine.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
      names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified. Sorting makes a clash within one directory come out the same
    // on each run: if a.service and b.service both claim x.service, a.service wins.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // Alias links lead to the file of the unit they stand for, whose
      // Alias= lines must not be taken for their own.
      std::optional<std::string> entry = lookUp(dir, name);
      // The name check also drops directories such as "ssh.service.d", whose suffix is no unit
      // type.
      if (ValidateUnitName(name) || !entry || !entry->empty()) continue;
      std::optional<std::string> text = readUnitFile(dir + "/" + name);
      if (!text) continue;
      for (std::string& alias : ParseUnitAliases(*text)) {
        // emplace leaves an existing key alone, which is what gives the earlier directory, and
        // then the earlier name, precedence.
        if (alias != name) aliases.emplace(std::move(alias), name);
      }
    }
  }
  return aliases;
}

}  // namespace

base::Error ValidateUnitName(std::string_view name) {
  if (name.empty()) return base::Error("is empty");
  if (name.size() > kMaxUnitName) {
    return base::Error(fmt::format("is longer than {} bytes", kMaxUnitName));
  }
  // The name ends up in an argument list, where a leading dash could make it look like an option.
  if (name.front() == '-') return base::Error("starts with \"-\"");
  for (char c : name) {
    if (!unitNameChar(c)) {
      return base::Error("holds " + base::Quote(std::string_view(&c, 1)) +
                         "; a unit name holds letters, digits and \":_.@-\" only");
    }
  }
  // "ssh.service" has its last dot at 3 and the type "service". A name without a dot gets an empty
  // type, which matches no entry and fails below.
  size_t dot = name.rfind('.');
  std::string_view type = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (std::find(std::begin(kUnitTypes), std::end(kUnitTypes), type) == std::end(kUnitTypes)) {
    return base::Error("has no unit type suffix such as .service");
  }
  if (dot == 0) return base::Error("has no name before its type suffix");
  return {};
}

std::vector<std::string> ParseUnitAliases(std::string_view unitFile) {
  std::vector<std::string> aliases;
  bool install = false;
  auto take = [&](std::string_view line) {
    if (line.starts_with('[') && line.ends_with(']')) {
      // Any other section header switches this off again, so an Alias= outside [Install] is
      // ignored.
      install = line == "[Install]";
      return;
    }
    size_t eq = line.find('=');
    if (!install || eq == std::string_view::npos || trim(line.substr(0, eq)) != "Alias") return;
    std::string_view value = trim(line.substr(eq + 1));
    // An empty value resets the list, so "Alias=a.service", "Alias=" and "Alias=b.service" in turn
    // leave just b.service.
    if (value.empty()) aliases.clear();
    // The value is trimmed before each pass and so never starts with a blank; a pass therefore
    // takes at least one character and the loop ends.
    while (!value.empty()) {
      size_t end = value.find_first_of(" \t");
      aliases.emplace_back(unquote(value.substr(0, end)));
      value = end == std::string_view::npos ? "" : trim(value.substr(end));
    }
  };
  std::string joined;  // a line continued with a backslash, so far
  while (!unitFile.empty()) {
    size_t end = unitFile.find('\n');
    std::string_view line = trim(unitFile.substr(0, end));
    unitFile = end == std::string_view::npos ? "" : unitFile.substr(end + 1);
    // Comments are skipped without touching joined, so one in the middle of a continued line does
    // not break it.
    if (line.starts_with('#') || line.starts_with(';')) continue;
    if (line.ends_with('\\')) {
      // The backslash becomes a space, which keeps the words on both sides apart.
      joined.append(line.substr(0, line.size() - 1)).push_back(' ');
      continue;
    }
    joined.append(line);
    take(trim(joined));
    joined.clear();
  }
  // A text whose last line ends in a backslash leaves the loop with that line still pending.
  if (!joined.empty()) take(trim(joined));
  return aliases;
}

std::vector<UnitAlias> FindUnitAliases(const std::vector<std::string>& units,
                                       const std::vector<std::string>& dirs) {
  std::vector<UnitAlias> found;
  std::optional<std::map<std::string, std::string>> declared;  // read only when needed
  for (const std::string& name : units) {
    std::optional<std::string> real;
    for (const std::string& dir : dirs) {
      real = lookUp(dir, name);
      // The first directory with an entry decides, even when the entry is a unit of its own; later
      // directories are not asked.
      if (real) break;
    }
    if (!real) {
      // Reading the unit files is costly, so it happens at most once per call and serves the
      // remaining names too.
      if (!declared) declared = declaredAliases(dirs);
      auto it = declared->find(name);
      real = it == declared->end() ? "" : it->second;
    }
    auto listed = [&](const std::string& unit) {
      return std::find(units.begin(), units.end(), unit) != units.end();
    };
    auto reported = [&](const UnitAlias& a) { return a.name == name; };
    // Nothing is reported for a name that is no alias, for one whose real unit is listed as well,
    // or for a second mention of the same name.
    if (real->empty() || listed(*real) || std::any_of(found.begin(), found.end(), reported)) {
      continue;
    }
    found.push_back({name, *real});
  }
  return found;
}

void WarnJournalUnitAliases(const std::vector<std::string>& units,
                            const std::vector<std::string>& dirs) {
  for (const UnitAlias& a : FindUnitAliases(units, dirs)) {
    std::string unit = base::Quote(a.unit);
    logger::Logf(logger::Level::Warning,
                 "journal unit {} is an alias of {}, which journalctl -u does not follow; add {} "
                 "to journal_units",
                 base::Quote(a.name), unit, unit);
  }
}

}  // namespace config
