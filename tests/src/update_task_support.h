/*
 * Helpers for the update task's tests. CapturedOutput points descriptors 1 and 2 at temporary
 * files when constructed. peek reads them without ending the capture, take reads them and then
 * restores the streams, and the destructor restores them if needed and closes the files. lines_of
 * splits captured text into lines. context_with_updater and started_app build and start a headless
 * application at version 0.2.1 with given updater settings.
 */
#pragma once

// Helpers for the update task's tests: the process's standard streams captured, and a headless
// application carrying the updater settings.

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/trellis/core/framework_fixture.h"
#include "trellis/headless/harness.h"

namespace update_task_test {

struct Output {
    std::string out;
    std::string err;
};

// Descriptors 1 and 2 go to temporary files until take() (or the end of scope) restores them.
class CapturedOutput {
public:
    CapturedOutput() {
        // Flushing before the switch keeps text already buffered from landing in the capture
        // files.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            auto& s = slot(fd);
            s.file = std::tmpfile();
            // The saved duplicate keeps the original target of the descriptor so that restore can
            // put it back.
            s.saved = ::dup(fd);
            if (!s.file || s.saved < 0 || ::dup2(fileno(s.file), fd) < 0) throw std::runtime_error("cannot capture");
        }
    }
    ~CapturedOutput() {
        restore();
        for (auto& s : slots_)
            if (s.file) std::fclose(s.file);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // What was written so far, without ending the capture.
    Output peek() const { return {read(slots_[0].file), read(slots_[1].file)}; }

    Output take() {
        Output o = peek();
        restore();
        return o;
    }

private:
    struct Slot {
        std::FILE* file = nullptr;
        int saved = -1;
    };
    Slot& slot(int fd) { return slots_[fd - 1]; }

    // pread reads at explicit offsets and leaves the file position shared with the redirected
    // descriptor unchanged, so writes after a peek still append at the end.
    static std::string read(std::FILE* f) {
        std::string text;
        if (!f) return text;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t n = ::pread(fileno(f), buffer, sizeof buffer, at);
            // Both end of file (0) and an error (-1) end the read with what was gathered so far.
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

    void restore() {
        // Flushing here puts buffered text into the capture files before the descriptors point
        // back at their originals.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            auto& s = slot(fd);
            if (s.saved >= 0) {
                ::dup2(s.saved, fd);
                ::close(s.saved);
                // Resetting to -1 makes a second restore, such as the destructor's after take, do
                // nothing.
                s.saved = -1;
            }
        }
    }

    Slot slots_[2];
};

// getline drops each '\n'. A last line without one is still kept, and empty text gives no lines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The framework's test context, version 0.2.1, with these updater settings.
inline trellis::Context context_with_updater(nlohmann::json settings) {
    auto c = trellis::testing::test_context();
    // The manifests compare against 0.2.1: version 0.2.1 counts as already current and 0.2.2 as
    // newer.
    c.package.version = *trellis::SemVer::parse("0.2.1");
    c.config.plugins["updater"] = std::move(settings);
    return c;
}

inline trellis::headless::Harness started_app(trellis::SetupHook hook, trellis::Context context) {
    trellis::Builder builder;
    builder.setup(std::move(hook));
    auto h = trellis::headless::Harness::build(std::move(builder), std::move(context));
    // The test cannot go on without an application, so a failed build throws.
    if (!h) throw std::runtime_error("cannot build the application: " + h.error());
    h->start();
    return std::move(*h);
}

}  // namespace update_task_test
