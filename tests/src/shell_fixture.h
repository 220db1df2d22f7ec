#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "config/config.h"
#include "src/run_app.h"
#include "tests/config/config_test_support.h"
#include "trellis/headless/harness.h"
#include "varnix/build_settings.h"

namespace varnix::testing {

inline constexpr const char* settings_page = "trellis://localhost/setup.html";

inline std::string store_site(const std::string& store) {
    return "https://" + store + "." + build::store_base_domain + "/";
}

// The built-in context with its update endpoint on a closed loopback port, so the update check
// that every start makes fails at once and sends nothing off this machine.
inline AppContext offline(AppContext context) {
    context.config.plugins["updater"]["endpoints"] = nlohmann::json::array({"https://127.0.0.1:9/varnix/latest.json"});
    return context;
}
inline AppContext offline_context() { return offline(build_app_context(embedded_assets())); }

// The page's view of a record, as get_config answers it.
inline nlohmann::json config_answer(nlohmann::json store, std::string base_domain = build::store_base_domain,
                                    std::string documents = "", std::string labels = "", std::string receipts = "") {
    return {{"store", std::move(store)},
            {"base_domain", std::move(base_domain)},
            {"printers", {{"documents", std::move(documents)}, {"labels", std::move(labels)}, {"receipts", std::move(receipts)}}}};
}

inline std::string text_of(const std::shared_ptr<const trellis::headless::CallResult>& call) {
    if (!call || !call->settled()) return "<unsettled>";
    return (call->resolved() ? "ok " : "rejected ") + call->value().dump();
}

// Each test gets its own roaming folder (XDG_CONFIG_HOME), so the program's configuration
// directory lies in a fresh temporary folder; the variable is put back afterwards.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = ::getenv("XDG_CONFIG_HOME")) saved_ = old;
        ::setenv("XDG_CONFIG_HOME", roaming_.path().c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path roaming() const { return roaming_.path(); }
    std::filesystem::path config_dir() const { return roaming_.path() / build::app_identifier; }
    std::filesystem::path config_file() const { return config_dir() / "config.json"; }

    void write_config(const AppConfig& config) { ASSERT_TRUE(save_config(config, config_dir())); }
    void write_config_text(const std::string& text) {
        std::filesystem::create_directories(config_dir());
        write_bytes(config_file(), text);
    }
    std::string config_text() const { return read_bytes(config_file()); }

    // The program's own builder on the headless backend, with the built-in context.
    static trellis::headless::Harness built(AppContext context = offline_context()) {
        auto h = trellis::headless::Harness::build(app_builder(), std::move(context));
        if (!h) throw std::runtime_error(h.error());
        return std::move(*h);
    }
    static trellis::headless::Harness started() {
        auto h = built();
        h.start();
        return h;
    }

private:
    temp_dir roaming_;
    std::optional<std::string> saved_;
};

}  // namespace varnix::testing
