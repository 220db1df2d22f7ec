#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "trellis/core/app_handle.h"
#include "trellis/updater/http.h"

namespace varnix {

using ChunkCallback = trellis::updater::ChunkCallback;
using FinishCallback = std::function<void()>;

// A newer release that a check found: its version text, and its download and install, which
// returns only on failure or after an install that did not end the process.
struct FoundUpdate {
    std::string version;
    std::move_only_function<std::expected<void, std::string>(const ChunkCallback&, const FinishCallback&)>
        download_and_install;
};

// One check; it holds its updater until it is dropped. No value: the running version is current.
using UpdateCheck = std::move_only_function<std::expected<std::optional<FoundUpdate>, std::string>()>;

// What the update task asks of the framework. The real steps use the registered updater
// plug-in; tests script their own.
class UpdateSteps {
public:
    virtual ~UpdateSteps() = default;
    virtual std::expected<UpdateCheck, std::string> obtain_updater(const trellis::AppHandle& app) = 0;
    // Does not return (only a test's steps do).
    virtual void restart(const trellis::AppHandle& app) = 0;
};

std::unique_ptr<UpdateSteps> plugin_update_steps();

// How run_update ended when it returned without an error of the update road.
enum class UpdateEnd {
    already_current,
    restart_returned,  // only with steps whose restart returns
    write_failed,      // a line could not be written; the task stops there
};

// The update road: obtain the updater, check, download and install, restart. Stops at the first
// failure and returns it unchanged.
std::expected<UpdateEnd, std::string> run_update(const trellis::AppHandle& app, UpdateSteps& steps);

// The task's body: run_update, then its closing line.
void updater_task(trellis::AppHandle app, UpdateSteps& steps);

// Spawns the update task on the asynchronous runtime, detached, and returns at once.
// SIGPIPE is ignored from then on, so a closed output pipe only fails the task's write.
void start_update_task(trellis::AppHandle app);
void start_update_task(trellis::AppHandle app, std::unique_ptr<UpdateSteps> steps);

}  // namespace varnix
