// The data the landing page template sees: the page's name, version, style
// sheet and links.
#pragma once

#include <string>
#include <vector>

namespace server {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

}  // namespace server
