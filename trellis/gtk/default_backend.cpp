/*
 * Makes the GTK backend the default one.
 */
#include "trellis/gtk/backend.h"
#include "trellis/core/backend_factory.h"

namespace trellis {

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace trellis
