/*
 * Builds the framework context from fixed build data: the configuration, the package identity, the
 * window icon, the given asset table, the access authority over the permission table, and two page
 * API scripts.
 */
#include "context/app_context.h"

#include <memory>

#include "context/capability.h"
#include "context/icon.h"
#include "context/identity.h"
#include "context/permissions.h"
#include "trellis/updater/updater_api.h"

namespace varnix {

AppContext build_app_context(AssetTable assets) {
    AppContext context;
    context.config = framework_config();
    context.package = package_identity();
    context.default_window_icon = default_window_icon();
    // The context owns the asset table through a unique pointer, so the table is moved onto the
    // heap.
    context.assets = std::make_unique<AssetTable>(std::move(assets));
    context.authority = access_authority(permission_table());
    context.page_api_scripts = {std::string(trellis::page_api_script()), std::string(trellis::updater_page_api_script())};
    return context;
}

}  // namespace varnix
