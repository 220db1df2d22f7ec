#pragma once

#include <string>
#include <string_view>

namespace trellis {

// The framework's own rejections of a page call, each naming the command.
std::string not_allowed_text(std::string_view command);
std::string missing_command_text(std::string_view command);
std::string not_supported_text(std::string_view command);
std::string unanswered_text(std::string_view command);

}  // namespace trellis
