// The landing page at "/": rendered once at set-up from a constant template,
// then served as fixed bytes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/types.h"
#include "utils/error.h"

namespace server {

struct LandingPageLinks {
  std::string Address;
  std::string Text;
};

// The data the page template sees.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  // Exactly "/" gets the page; every other path the standard 404 answer.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;

 private:
  friend utils::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
      std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);
  explicit LandingPageHandler(std::string page) : landingPage_(std::move(page)) {}

  const std::string landingPage_;
};

// Renders the page; an empty `css` selects the default style sheet. Values
// are inserted as they are, without HTML escaping.
utils::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);

// The default style sheet.
std::string_view defaultLandingPageCSS();

// Renders `text` as the template `name` over `data`. The template language
// is the small subset the page needs: {{.Field}} of the data (CSS, Name,
// Version; Address and Text inside a range) and {{range .Links}}...{{end}}.
// Malformed templates and unknown fields are errors.
utils::Result<std::string> renderTemplate(std::string_view name, std::string_view text,
                                          const LandingPageConfig& data);

}  // namespace server
