/*
 * Formats the framework's rejection texts, each a fixed phrase followed by the command as given.
 */
#include "trellis/core/rejections.h"

namespace trellis {

std::string not_allowed_text(std::string_view command) {
    return "command not allowed: " + std::string(command);
}

std::string missing_command_text(std::string_view command) {
    return "command not found: " + std::string(command);
}

std::string not_supported_text(std::string_view command) {
    return "command not supported on this platform: " + std::string(command);
}

// Used by a Responder that is destroyed or overwritten while still pending.
std::string unanswered_text(std::string_view command) {
    return "command returned no answer: " + std::string(command);
}

}  // namespace trellis
