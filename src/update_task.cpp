/*
 * Runs the background update: obtain the updater through UpdateSteps, check for a newer release,
 * download and install it while writing progress lines to standard output, then restart.
 * PluginSteps wraps the updater plug-in in the move-only callables that update_task.h declares, so
 * tests can supply their own steps. A failed write inside a progress callback leaves through the
 * StopTask exception. Other failures come back as error text, which updater_task escapes onto one
 * line of standard error.
 */
#include "src/update_task.h"

#include <csignal>
#include <cstdio>
#include <string_view>


#include "trellis/base/line_writer.h"
#include "trellis/base/utf.h"
#include "trellis/core/runtime.h"
#include "trellis/updater/plugin.h"

namespace varnix {

namespace {

using trellis::write_line;

// The length of the well-formed UTF-8 sequence of two to four bytes at text[i], or 0.
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    int n = trellis::utf::sequence_at(std::string_view(text).substr(i));
    // Lengths below 2 become 0, so one_line handles single bytes itself.
    return n >= 2 ? static_cast<std::size_t>(n) : 0;
}

// Error texts may carry a server's words; escaped, they cannot end the line early or forge
// another one.
std::string one_line(const std::string& text) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII is kept as is; DEL and control bytes such as newline are not.
        if (byte >= 0x20 && byte < 0x7f) {
            out += text[i++];
            continue;
        }
        // Whole well-formed multibyte characters are copied unchanged, so non-ASCII text in a
        // message stays readable.
        if (std::size_t n = utf8_sequence_length(text, i)) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // Every other byte becomes a four-character escape, e.g. newline 0x0a becomes \x0a, so the
        // output never contains a line break.
        out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xf]};
        ++i;
    }
    return out;
}

// A line of the task on standard output.
bool write_out(std::string_view line) { return write_line(stdout, "[updater] " + std::string(line)); }

// Leaves the plug-in's download from inside its callbacks, which cannot return a failure; the
// plug-in passes it back out, and run_update catches it.
struct StopTask {};

void write_out_or_stop(std::string_view line) {
    if (!write_out(line)) throw StopTask{};
}

class PluginSteps final : public UpdateSteps {
public:
    std::expected<UpdateCheck, std::string> obtain_updater(const trellis::AppHandle& app) override {
        auto updater = trellis::updater::updater_for(app);
        if (!updater) return std::unexpected(updater.error());
        // The returned check owns the updater by move, so dropping the check drops the updater.
        return [updater = std::move(*updater)]() -> std::expected<std::optional<FoundUpdate>, std::string> {
            auto found = updater.check();
            if (!found) return std::unexpected(found.error());
            if (!*found) return std::nullopt;
            // Read before the update is moved into the closure below.
            std::string version = (*found)->version();
            return FoundUpdate{std::move(version), [update = std::move(**found)](const ChunkCallback& on_chunk,
                                                                                  const FinishCallback& on_finish) {
                                   return update.download_and_install(on_chunk, on_finish);
                               }};
        };
    }

    void restart(const trellis::AppHandle& app) override { app.restart(); }
};

}  // namespace

std::unique_ptr<UpdateSteps> plugin_update_steps() { return std::make_unique<PluginSteps>(); }

std::expected<UpdateEnd, std::string> run_update(const trellis::AppHandle& app, UpdateSteps& steps) {
    std::optional<FoundUpdate> update;
    {
        auto check = steps.obtain_updater(app);
        if (!check) return std::unexpected(check.error());
        auto found = (*check)();
        if (!found) return std::unexpected(found.error());
        if (!*found) return UpdateEnd::already_current;
        update = std::move(**found);
    }  // the updater goes with its check

    // Copied because update is reset before the restart line that still needs it.
    const std::string version = update->version;
    if (!write_out(version + " available, downloading")) return UpdateEnd::write_failed;
    std::expected<void, std::string> installed;
    try {
        // Progress lines are written only when the total is known, as the two numbers in decimal,
        // e.g. 4096 / 1048576.
        installed = update->download_and_install(
            [](std::size_t chunk, std::optional<std::uint64_t> total) {
                if (total) write_out_or_stop(std::to_string(chunk) + " / " + std::to_string(*total));
            },
            [] { write_out_or_stop("download complete, installing"); });
    } catch (const StopTask&) {
        // Either callback's failed write ends here without an error text, so updater_task writes
        // no closing line.
        return UpdateEnd::write_failed;
    }
    // Drops the download closure and the update it owns before the result is looked at or the
    // restart begins.
    update.reset();
    if (!installed) return std::unexpected(installed.error());

    if (!write_out("restarting into " + version)) return UpdateEnd::write_failed;
    // Real steps don't come back; only scripted ones reach the return below.
    steps.restart(app);
    return UpdateEnd::restart_returned;
}

void updater_task(trellis::AppHandle app, UpdateSteps& steps) {
    auto end = run_update(app, steps);
    // write_failed and restart_returned end quietly; only an error or already_current gets a
    // closing line.
    if (!end)
        write_line(stderr, "[updater] check skipped: " + one_line(end.error()));
    else if (*end == UpdateEnd::already_current)
        write_out("already current");
}

void start_update_task(trellis::AppHandle app) { start_update_task(std::move(app), plugin_update_steps()); }

void start_update_task(trellis::AppHandle app, std::unique_ptr<UpdateSteps> steps) {
    // Set before spawning, so the task's first write already runs with SIGPIPE ignored.
    std::signal(SIGPIPE, SIG_IGN);
    // The lambda owns both the handle and the steps, so they live as long as the detached task.
    trellis::runtime::spawn([app = std::move(app), steps = std::move(steps)]() mutable {
        updater_task(std::move(app), *steps);
    });
}

}  // namespace varnix
