// The small template language of the landing page: a pure renderer from
// template text and page data to the page's bytes.
#pragma once

#include <string>
#include <string_view>

#include "server/landpage_config.h"
#include "base/error.h"

namespace server {

// Renders `text` as the template `name` over `data`. The template language
// is the small subset the page needs: {{.Field}} of the data (CSS, Name,
// Version; Address and Text inside a range) and {{range .Links}}...{{end}}.
// Values are inserted as they are, without HTML escaping. Malformed
// templates and unknown fields are errors.
base::Result<std::string> renderTemplate(std::string_view name, std::string_view text,
                                          const LandingPageConfig& data);

}  // namespace server
