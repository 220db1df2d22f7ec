/*
 * Run-time changes to the saved settings. Each setter loads config.json, changes one field and
 * saves the whole record back, so the other fields keep their stored values. set_store then also
 * points an open main window at the new store's address.
 */
#include "src/setters.h"

#include "config/config.h"
#include "context/window_labels.h"
#include "config/roles.h"
#include "src/store_address.h"
#include "trellis/core/window.h"
#include "trellis/url/url.h"

namespace varnix {

std::expected<void, std::string> set_store(const trellis::AppHandle& app, const ConfigDir& dir, std::string store) {
    if (!is_store_identifier(store)) return std::unexpected("unknown store: " + store);

    AppConfig config = load_config(dir.path);
    config.store = std::move(store);
    if (auto saved = save_config(config, dir.path); !saved) return std::unexpected(saved.error());

    // Without a main window the choice takes effect at the next start.
    auto main = app.get_window(main_window_label);
    if (!main) return {};
    // The address is built from the record just saved, so a base_domain set in the file carries
    // over.
    auto url = trellis::Url::parse(store_address(*config.store, config.base_domain));
    if (!url) return std::unexpected(std::string("bad url"));
    return main->navigate(*url);
}

std::expected<void, std::string> set_printer(const ConfigDir& dir, std::string_view role, std::string name) {
    AppConfig config = load_config(dir.path);
    // role_printer points into config.printers, so the write through it changes the record that is
    // saved.
    std::string* printer = role_printer(config.printers, role);
    if (!printer) return std::unexpected("unknown role: " + std::string(role));
    *printer = std::move(name);
    return save_config(config, dir.path);
}

}  // namespace varnix
