#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trellis/core/access.h"
#include "trellis/core/semver.h"

namespace trellis {

// The record an application is built from: everything fixed when the program is built.

struct WindowConfig {
    std::string label;
};

struct FrameworkConfig {
    std::string product_name;
    std::string version;
    std::string identifier;                  // reversed-domain application identifier
    bool with_global_page_api = false;       // run the page API scripts in every page
    std::vector<WindowConfig> windows;       // windows the framework opens by itself
    std::optional<std::string> csp;          // content security policy for built pages
    std::optional<std::string> dev_csp;
    std::optional<std::string> tray_icon;    // tray icon declared in the configuration
    std::string frontend_dist;               // where the web files were taken from at build time
    bool bundle_active = false;
    std::vector<std::string> bundle_icons;
    std::map<std::string, nlohmann::json> plugins;  // plug-in settings by plug-in name
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// Straight-alpha RGBA pixels, rows top to bottom.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    friend bool operator==(const Icon&, const Icon&) = default;
};

struct PolicyHash {
    enum class Kind { script, style };
    Kind kind = Kind::script;
    std::string text;  // content-security-policy form, e.g. 'sha256-...'
    friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

class AppHandle;

// Serves the application's own pages. Keys are "/" and a file name.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup(AppHandle& app) = 0;
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    virtual void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& fn) const = 0;
    virtual std::vector<PolicyHash> hashes_for_page(std::string_view key) const = 0;
};

struct Context {
    FrameworkConfig config;
    PackageIdentity package;
    std::optional<Icon> default_window_icon;
    std::optional<Icon> app_icon;
    std::optional<Icon> tray_icon;
    std::unique_ptr<AssetProvider> assets;
    AccessAuthority authority;
    std::vector<std::string> page_api_scripts;  // run in order, before any page script
};

// The framework's page API script: defines the page global __TRELLIS__ with invoke.
std::string_view page_api_script();

}  // namespace trellis
