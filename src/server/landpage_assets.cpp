// The landing page's HTML template and its default style sheet, kept as the
// files they are (assets/landpage.html, assets/landpage.css) so that the page
// can be read and changed as a page; the build embeds their bytes as they
// stand (ag_embed in CMakeLists.txt).
//
// The style sheet holds two sheets: the first gives the layout, colours and
// entrance animations; the second repeats it with continuous motion, and wins
// where both speak. Hover effects use the individual `translate` and `scale`
// properties so that they add to the keyframe animations, which move
// `transform`.
#include "server/landpage_assets.h"

#include <cstddef>

namespace server {

extern const unsigned char kLandingPageHtml[];
extern const size_t kLandingPageHtmlSize;
extern const unsigned char kLandingPageCss[];
extern const size_t kLandingPageCssSize;

std::string_view landingPageTemplate() {
  return {reinterpret_cast<const char*>(kLandingPageHtml), kLandingPageHtmlSize};
}

std::string_view defaultLandingPageCSS() {
  return {reinterpret_cast<const char*>(kLandingPageCss), kLandingPageCssSize};
}

}  // namespace server
