// The landing page at "/": its handler type and constructor. The page is
// rendered once at set-up from a constant template, then served as fixed
// bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/http/types.h"
#include "server/landpage_config.h"
#include "base/error.h"

namespace server {

class LandingPageHandler {
 public:
  // Exactly "/" gets the page; every other path the standard 404 answer.
  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;

 private:
  friend base::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
      std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);
  explicit LandingPageHandler(std::string page) : landingPage_(std::move(page)) {}

  const std::string landingPage_;
};

// Renders the page; an empty `css` selects the default style sheet. Values
// are inserted as they are, without HTML escaping.
base::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);

}  // namespace server
