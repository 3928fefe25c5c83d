/*
 * Copies the arguments into a static vector built at first use; setting them again replaces the
 * contents.
 */
#include "host/args.h"

namespace host {
namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

void SetProcessArgs(int argc, char** argv) { args().assign(argv, argv + argc); }
const std::vector<std::string>& ProcessArgs() { return args(); }

}  // namespace host
