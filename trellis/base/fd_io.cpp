/*
 * Loops over ::write and ::read until done, retrying after EINTR and leaving errno set when a call
 * fails. write_all trims the view by each write's count, and read_to_end counts down the bytes
 * still allowed.
 */
#include "trellis/base/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace trellis {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ReadEnd read_to_end(int fd, std::string& out, std::size_t limit) {
    char buffer[16384];
    std::size_t room = limit;
    for (;;) {
        // One byte beyond what fits tells a longer file from one of exactly limit bytes.
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const ssize_t n = ::read(fd, buffer, want);
        if (n == 0) return ReadEnd::whole;
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadEnd::failed;
        }
        const auto got = static_cast<std::size_t>(n);
        // Example: limit 10 and a 20-byte file. want is 11, a read of 11 exceeds the 10 allowed,
        // so 10 are kept and too_long is returned. For a 10-byte file, room reaches 0, the next
        // one-byte read returns 0, and the result is whole.
        if (got > room) {
            out.append(buffer, room);
            return ReadEnd::too_long;
        }
        out.append(buffer, got);
        room -= got;
    }
}

}  // namespace trellis
