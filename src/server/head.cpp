/*
 * Serves the icon from a fixed byte array; the request is ignored, so its path and method make no
 * difference.
 */
#include "server/head.h"

namespace server {

// An icon of another size stops the build here.
static_assert(kFaviconSize == 4286);

favicon NewFavicon() {
  return favicon(std::string_view(reinterpret_cast<const char*>(kFaviconData), kFaviconSize));
}

void favicon::ServeHTTP(http::ResponseWriter& w, const http::Request&) const {
  w.Header().Set("Content-Type", "image/x-icon");
  w.Write(body_);
}

}  // namespace server
