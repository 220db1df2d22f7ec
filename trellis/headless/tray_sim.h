#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "trellis/core/backend.h"
#include "trellis/headless/sim_loop.h"

namespace trellis::headless {

// A simulated tray icon with its menu.
class TraySim {
public:
    TraySim(TrayOptions options, SimLoop& loop) : options_(std::move(options)), loop_(loop) {}

    const std::optional<Icon>& icon() const { return options_.icon; }
    const std::vector<TrayMenuItem>& items() const { return options_.menu; }
    bool shown() const { return shown_; }

    // The user chooses the item id: false (nothing happens) when the icon is gone or the item is
    // missing or disabled. The loop then runs until idle.
    bool choose(std::string_view id);

    void removed() { shown_ = false; }

private:
    TrayOptions options_;
    SimLoop& loop_;
    bool shown_ = true;
};

}  // namespace trellis::headless
