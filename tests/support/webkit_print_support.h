#pragma once

// Pieces the silent-print window tests and the print benchmark share: PDF queues on the private
// CUPS daemon, the PDFs they write, and a GTK backend that lets a test drive the real program.

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glib.h>

#include "trellis/gtk/backend.h"
#include "trellis/gtk/window.h"

namespace varnix::wkprint {

inline std::string env(const char* name) {
    const char* value = ::getenv(name);
    return value ? value : "";
}

inline std::string quoted(const std::string& text) {
    gchar* q = g_shell_quote(text.c_str());
    std::string out(q);
    g_free(q);
    return out;
}

inline int run_command(const std::string& command) { return std::system(command.c_str()); }

// A cups-pdf queue. cups-pdf only takes PostScript, and CUPS's default PDF-to-PostScript step
// (Ghostscript) re-encodes every font as a Type 3 font keyed by glyph index, so pdftotext reads
// garbage; poppler's cairo renderer keeps the glyph names, and with them the text.
inline bool add_pdf_queue(const std::string& name) {
    std::string cupsd = quoted(env("VARNIX_PRIVATE_CUPSD"));
    return !env("VARNIX_PRIVATE_CUPSD").empty() && run_command(cupsd + " add-pdf " + quoted(name)) == 0 &&
           run_command(cupsd + " set " + quoted(name) + " -o pdftops-renderer-default=pdftocairo") == 0;
}

inline std::filesystem::path pdf_dir() { return std::filesystem::path(env("VARNIX_CUPSD_DIR")) / "pdf"; }

inline std::vector<std::filesystem::path> pdfs() {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(pdf_dir(), ec))
        if (entry.path().extension() == ".pdf") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

inline void remove_pdfs() {
    for (const auto& pdf : pdfs()) std::filesystem::remove(pdf);
}

inline std::string pdf_text(const std::filesystem::path& pdf) {
    std::string text;
    FILE* out = ::popen(("pdftotext -q " + quoted(pdf.string()) + " - 2>/dev/null").c_str(), "r");
    if (!out) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
    ::pclose(out);
    return text;
}

// cups-pdf writes its PDF after CUPS took the job, so this waits, without blocking the loop,
// until some PDF's text holds wanted. The texts of all PDFs at the end, for the failure message.
inline bool wait_for_pdf_text(const std::string& wanted, std::string& seen,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        seen.clear();
        for (const auto& pdf : pdfs()) seen += pdf.filename().string() + ":\n" + pdf_text(pdf) + "\n";
        if (seen.find(wanted) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < pause)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

// The real GTK backend, with two changes for a test: it remembers each open window under its
// label, and run() hands the loop to drive instead of running it, so drive can pump the main
// context, look at the windows and return when it is done (which ends the program).
class DrivenBackend final : public trellis::Backend {
public:
    using Drive = std::function<void(DrivenBackend& backend)>;
    explicit DrivenBackend(Drive drive) : drive_(std::move(drive)) {}

    std::expected<void, std::string> init(trellis::BackendHost host) override { return real_.init(std::move(host)); }
    void run() override {
        if (drive_) drive_(*this);
    }
    void quit() override { real_.quit(); }
    void post(std::move_only_function<void()> fn) override { real_.post(std::move(fn)); }
    trellis::TimerId add_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fn) override {
        return real_.add_timer(delay, std::move(fn));
    }
    void cancel_timer(trellis::TimerId id) override { real_.cancel_timer(id); }
    std::expected<std::unique_ptr<trellis::BackendWindow>, std::string> create_window(
        trellis::WindowOptions options, trellis::WindowEvents events) override {
        std::string label = options.label;
        auto* windows = &windows_;
        events.closed = [windows, label, closed = std::move(events.closed)] {
            windows->erase(label);
            if (closed) closed();
        };
        auto window = real_.create_window(std::move(options), std::move(events));
        if (window)
            if (auto* web = dynamic_cast<trellis::gtk::WebWindow*>(window->get())) windows_[label] = web;
        return window;
    }
    std::expected<std::unique_ptr<trellis::BackendTray>, std::string> create_tray(trellis::TrayOptions options) override {
        return real_.create_tray(std::move(options));
    }
    trellis::RoamingFolderQuery roaming_folder() const override { return real_.roaming_folder(); }

    trellis::gtk::WebWindow* window(const std::string& label) const {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }

private:
    trellis::gtk::GtkBackend real_;
    Drive drive_;
    std::map<std::string, trellis::gtk::WebWindow*> windows_;
};

}  // namespace varnix::wkprint
