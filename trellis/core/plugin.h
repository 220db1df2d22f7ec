#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trellis {

class AppHandle;
struct Invoke;

// A plug-in adds a command group ("plugin:<name>|<command>") and may keep state of its own.
class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string_view name() const = 0;

    // Once, when registered, on the UI thread. config is the plug-in's entry of the framework
    // configuration's plug-in settings, or null when it has none.
    virtual std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& config) = 0;

    // An admitted call of one of its commands; false when it has no such command.
    virtual bool handle(Invoke& invoke) { return (void)invoke, false; }
};

}  // namespace trellis
