// The landing page handler: renders the page once from its template and
// serves those bytes at "/".
#include "server/landpage.h"

#include "server/landpage_assets.h"
#include "server/landpage_template.h"

namespace server {

base::Result<std::shared_ptr<LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version) {
  // The default must be filled in before css is moved into the page data.
  if (css.empty()) css = defaultLandingPageCSS();
  LandingPageConfig data{std::move(css), std::move(name), std::move(links), std::move(version)};
  // The only rendering happens here, so a template error shows at construction and no handler is
  // made.
  auto [page, err] = renderTemplate(kLandingPageTemplateName, landingPageTemplate(), data);
  if (err) return {nullptr, err};
  // The constructor is private and std::make_shared could not call it; this friend function can.
  return {std::shared_ptr<LandingPageHandler>(new LandingPageHandler(std::move(page))), {}};
}

void LandingPageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  // The match is exact: "/index.html" gets the 404 answer.
  if (r.path != "/") {
    http::NotFound(w, r);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=UTF-8");
  w.Write(landingPage_);
}

}  // namespace server
