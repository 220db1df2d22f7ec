#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace trellis::updater {

// Strict standard Base64 (RFC 4648 alphabet, "=" fill required, nothing ignored).
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace trellis::updater
