#pragma once

#include <cstdio>
#include <string_view>

namespace trellis {

// Writes text and a line end to stream as one write under the stream's lock, so no other writer
// in the process can split the line. A stream without a descriptor behind it counts as written:
// its lines are lost. False when the write failed otherwise.
bool write_line(std::FILE* stream, std::string_view text);

}  // namespace trellis
