#include "logger/formatter.h"

namespace logger {
namespace {

// Placeholder until the file line format is built.
class LineFormatter : public Formatter {
 public:
  void Format(const Entry& entry, std::string& out) override {
    out += "[";
    out += LevelWord(entry.level);
    out += "]  ";
    out += entry.message;
    out += "\n";
  }
};

}  // namespace

std::unique_ptr<Formatter> NewLineFormatter() { return std::make_unique<LineFormatter>(); }

}  // namespace logger
