#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace trellis {

// Writes all of bytes to fd, going on after interrupted and short writes. False when a write
// failed; errno then says why.
bool write_all(int fd, std::string_view bytes);

enum class ReadEnd {
    whole,     // the end of the file was reached
    too_long,  // limit bytes were read before the end
    failed,    // a read failed; errno says why
};

// Reads fd to its end, appending at most limit bytes to out, going on after interrupted reads.
ReadEnd read_to_end(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace trellis
