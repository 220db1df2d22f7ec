/*
 * Builds command arguments and the texts for their failures. string_arg checks, in order, that the
 * body is JSON rather than bytes, that it is an object, that it holds the key, and that the value
 * there is a string. Every failure starts with one prefix naming the command and the key.
 */
#include "trellis/core/args.h"

namespace trellis {

namespace {

// The three JSON number types share one name, and any type not listed reads as binary data.
std::string_view kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "binary data";
    }
}

// For command "open" and key "path", this gives "command open cannot take argument path: ".
std::string prefix(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " cannot take argument " + std::string(key) + ": ";
}

}  // namespace

std::expected<std::string, std::string> string_arg(const Invoke& invoke, std::string_view key) {
    const auto* args = std::get_if<nlohmann::json>(&invoke.body);
    if (!args) return std::unexpected(prefix(invoke.command, key) + "the call sent a bytes body, not JSON arguments");
    if (!args->is_object())
        return std::unexpected(prefix(invoke.command, key) + "the arguments are " + std::string(kind_of(*args)) +
                               ", not an object with the key " + std::string(key));
    auto it = args->find(key);
    if (it == args->end()) return std::unexpected(prefix(invoke.command, key) + "the arguments have no key " + std::string(key));
    if (!it->is_string())
        return std::unexpected(prefix(invoke.command, key) + "expected a string, found " + std::string(kind_of(*it)));
    return it->get<std::string>();
}

// Uses the same prefix, so a missing managed state reads like any other argument failure.
std::string missing_state_text(std::string_view command, std::string_view key) {
    return prefix(command, key) + "no such state is managed";
}

}  // namespace trellis
