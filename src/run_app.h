#pragma once

#include <functional>
#include <memory>

#include "context/app_context.h"
#include "trellis/core/app.h"
#include "trellis/core/backend.h"

namespace varnix {

using ContextFactory = std::function<AppContext(AssetTable assets)>;

// The application builder with the start-up hook and the command handler installed.
trellis::Builder app_builder();

// The program: builds the context on a thread of its own, builds the application on the
// backend the program is linked with, and runs it. Returns the exit code; start-up failures
// write one line to standard error and give the fatal exit code.
int run_app();

// The same on the given backend, with the context made by make_context from the embedded
// assets.
int run_app(std::unique_ptr<trellis::Backend> backend, ContextFactory make_context = build_app_context);

}  // namespace varnix
