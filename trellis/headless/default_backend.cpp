/*
 * Makes the headless backend the program's default backend.
 */
#include "trellis/core/backend_factory.h"
#include "trellis/headless/headless_backend.h"

namespace trellis {

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<headless::HeadlessBackend>(); }

}  // namespace trellis
