// The response headers that the web configuration file may add: a few
// security headers, some of them with a fixed set of values.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace web {

// Checks the headers a file asks for (names in any case) and gives them in
// the map's order with their names in the usual spelling. A name outside the
// policy, a name given twice, a value with a control character or a value the
// header does not allow is refused; the error names the header.
base::Result<std::vector<std::pair<std::string, std::string>>> ResolveHeaders(
    const std::map<std::string, std::string>& headers);

}  // namespace web
