/*
 * Builds the application over a fresh headless backend, keeping a plain pointer to that backend
 * for tests, and starts it by running the loop until idle.
 */
#include "trellis/headless/harness.h"

namespace trellis::headless {

std::expected<Harness, std::string> Harness::build(Builder builder, Context context) {
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before the unique_ptr is moved into the builder, which leaves backend empty.
    auto* raw = backend.get();
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) return std::unexpected(app.error());
    return Harness(std::move(*app), raw);
}

void Harness::start() {
    app_.start();
    run_until_idle();
}

TraySim* Harness::tray() const {
    const auto& trays = backend_->trays();
    // Searched newest first, so a later icon wins over an older one.
    for (auto it = trays.rbegin(); it != trays.rend(); ++it)
        if ((*it)->shown()) return it->get();
    return nullptr;
}

}  // namespace trellis::headless
