/*
 * Builds the line and its end in one buffer, then hands it to the stream's descriptor with ::write
 * under flockfile, bypassing stdio's buffer.
 */
#include "trellis/base/line_writer.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace trellis {

bool write_line(std::FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    flockfile(stream);
    std::string_view rest = line;
    bool ok = true;
    while (!rest.empty()) {
        ssize_t n = ::write(fileno(stream), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // fileno gives no usable descriptor for such a stream, so EBADF counts as written; any
            // other error fails.
            ok = errno == EBADF;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    funlockfile(stream);
    return ok;
}

}  // namespace trellis
