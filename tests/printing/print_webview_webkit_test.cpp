// The program on the GTK backend prints its main window's page silently to the private CUPS
// daemon: the page asks through the print bridge, the answer comes back to the page.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "tests/trellis/gtk/gtk_test_support.h"
#include "config/config.h"
#include "src/run_app.h"
#include "varnix/build_settings.h"
#include "tests/support/webkit_print_support.h"

namespace {

using trellis::gtk::testing::pump_until;
using trellis::gtk::testing::run_async_js;
using trellis::gtk::testing::run_js;
using trellis::gtk::testing::wait_loaded;
using varnix::wkprint::DrivenBackend;

constexpr const char* queue = "varnix-documents";
constexpr const char* marker = "Printed silently 4711";
// In a face and size of its own: WebKit's PDF names every subset of one face alike, and the
// Ghostscript step of cups-pdf merges same-named fonts, so glyphs of all but one subset lose
// their text (the paper is right, pdftotext is not). A face used once is one subset.
constexpr const char* marker_style = "font-family: DejaVu Serif; font-size: 15px";

// The update check every start makes goes to a closed loopback port, so nothing leaves the machine.
varnix::AppContext offline_context(varnix::AssetTable assets) {
    auto context = varnix::build_app_context(std::move(assets));
    context.config.plugins["updater"]["endpoints"] = nlohmann::json::array({"https://127.0.0.1:9/varnix/latest.json"});
    return context;
}

// No print dialog ever shows; WebKit's would be a toplevel of a print type.
bool print_dialog_shown() {
    bool shown = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        shown |= gtk_widget_get_visible(GTK_WIDGET(l->data)) && std::string(G_OBJECT_TYPE_NAME(l->data)).find("Print") != std::string::npos;
    g_list_free(toplevels);
    return shown;
}

class ProgramPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(varnix::wkprint::add_pdf_queue(queue));
        char pattern[] = "/tmp/wkprint-roaming-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        roaming_ = pattern;
        ::setenv("XDG_CONFIG_HOME", roaming_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(roaming_); }

    std::filesystem::path config_dir() const { return roaming_ / varnix::build::app_identifier; }

    std::filesystem::path roaming_;
};

TEST_F(ProgramPrintTest, PrintRoleFromTheMainWindowsPage) {
    struct Case {
        const char* what;
        const char* documents_printer;
        const char* answer;
        bool printed;
        bool opens_settings;
    } cases[] = {
        {"mapped to a PDF queue", queue, "ok", true, false},
        {"mapped to a queue that doesn't exist", "no-such-queue", "rejected: print did not complete (status 1)", false,
         false},
        {"not mapped", "", "rejected: no printer mapped for documents", false, true},
    };

    bool drove = false;
    auto drive = [&](DrivenBackend& backend) {
        drove = true;
        ASSERT_TRUE(pump_until([&] { return backend.window("main") != nullptr; }));
        trellis::gtk::WebWindow& main = *backend.window("main");
        ASSERT_TRUE(wait_loaded(main));
        // The settings page in the main window: a local page, which may print.
        ASSERT_EQ(run_js(main, "typeof window.__VARNIX__ + ' ' + location.href"),
                  std::string("\"object trellis://localhost/setup.html\""));
        ASSERT_TRUE(run_js(main, std::string("document.body.insertAdjacentHTML('beforeend', '<p style=\"") +
                                     marker_style + "\">" + marker + "</p>'); true"));

        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            varnix::AppConfig config;
            config.printers.documents = c.documents_printer;
            ASSERT_TRUE(varnix::save_config(config, config_dir()));
            varnix::wkprint::remove_pdfs();

            auto answer = run_async_js(main,
                                       "try { await window.__VARNIX__.print('documents'); return 'ok'; }"
                                       " catch (e) { return 'rejected: ' + String(e); }");
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, nlohmann::json(c.answer).dump());
            EXPECT_FALSE(print_dialog_shown());
            EXPECT_EQ(backend.window("setup") != nullptr, c.opens_settings);
            if (c.printed) {
                std::string seen;
                EXPECT_TRUE(varnix::wkprint::wait_for_pdf_text(marker, seen)) << seen;
            }
        }
    };

    varnix::run_app(std::make_unique<DrivenBackend>(drive), offline_context);
    EXPECT_TRUE(drove);
}

}  // namespace
