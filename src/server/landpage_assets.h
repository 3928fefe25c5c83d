// The landing page's fixed text: its HTML template and its default style
// sheet.
#pragma once

#include <string_view>

namespace server {

// The name the page template goes by in render errors.
inline constexpr std::string_view kLandingPageTemplateName = "landingPage";

// The page's HTML, in the language of renderTemplate over LandingPageConfig.
std::string_view landingPageTemplate();

// The default style sheet.
std::string_view defaultLandingPageCSS();

}  // namespace server
