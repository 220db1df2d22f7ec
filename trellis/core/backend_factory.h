#pragma once

#include <memory>

namespace trellis {

class Backend;

// Defined by the backend library the program links (GTK for the program, headless for tests).
std::unique_ptr<Backend> make_default_backend();

}  // namespace trellis
