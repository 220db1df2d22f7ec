/*
 * Simulates a menu choice: the callback is posted to the loop and runs only if the icon is still
 * shown by then.
 */
#include "trellis/headless/tray_sim.h"

namespace trellis::headless {

bool TraySim::choose(std::string_view id) {
    if (!shown_ || !options_.menu_event) return false;
    for (const auto& item : options_.menu) {
        if (item.id != id) continue;
        if (!item.enabled) return false;
        loop_.post([this, id = item.id] {
            if (shown_) options_.menu_event(id);
        });
        loop_.run_until_idle();
        return true;
    }
    return false;
}

}  // namespace trellis::headless
