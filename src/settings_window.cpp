/*
 * Opens the settings page under its fixed label. A second request while that window is open only
 * focuses it instead of building another.
 */
#include "src/settings_window.h"

#include "context/window_labels.h"
#include "trellis/core/window.h"

namespace varnix {

// The lookup by label decides between focusing and building; both results are discarded.
void open_settings_window(const trellis::AppHandle& app) {
    if (auto open = app.get_window(settings_window_label)) {
        (void)open->set_focus();
        return;
    }
    (void)trellis::WindowBuilder(app, std::string(settings_window_label), trellis::WindowUrl::app("setup.html"))
        .title("Varnix — Settings")
        .inner_size(560.0, 640.0)
        .build();
}

}  // namespace varnix
