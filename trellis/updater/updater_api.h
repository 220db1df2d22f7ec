#pragma once

#include <string_view>

namespace trellis {

// The updater plug-in's page API script: adds its functions where the page global __TRELLIS__
// exists.
std::string_view updater_page_api_script();

}  // namespace trellis
