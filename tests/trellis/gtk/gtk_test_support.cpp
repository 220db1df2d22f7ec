/*
 * Starts the loopback HTTPS server as a python3 child process and reads the single line it prints
 * once ready, which gives the port and the certificate path. The destructor closes the child's
 * stdin and then waits for the child to exit. The getters and url only mean something after start
 * has returned true.
 */
#include "tests/trellis/gtk/gtk_test_support.h"

#include <cstdio>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trellis::gtk::testing {

bool HttpsServer::start(const std::string& script, const std::string& pages) {
    gchar* argv[] = {const_cast<gchar*>("python3"), const_cast<gchar*>(script.c_str()), const_cast<gchar*>(pages.c_str()),
                     nullptr};
    int out_fd = -1;
    gerror_out error;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_,
                                  &stdin_fd_, &out_fd, nullptr, error.out())) {
        std::fprintf(stderr, "cannot start the HTTPS server: %s\n", error.message());
        return false;
    }
    // Processes started later (WebKit's) must not inherit the server's stdin, or it never sees EOF.
    fcntl(stdin_fd_, F_SETFD, FD_CLOEXEC);
    // The read end of the child's stdout is also marked close-on-exec, so that later children do
    // not hold it open.
    fcntl(out_fd, F_SETFD, FD_CLOEXEC);
    FILE* out = fdopen(out_fd, "r");
    char line[4096];
    // Only the first line is read. If it is missing, or fdopen fails, start fails.
    bool ready = out && std::fgets(line, sizeof line, out);
    if (out) std::fclose(out);
    if (!ready) return false;
    std::istringstream words(line);
    std::string tag;
    words >> tag >> port_ >> certificate_;
    // A line like "READY 8443 /path/cert.pem" gives port 8443. Any other tag, or a port that does
    // not parse as a positive number, makes start return false.
    return tag == "READY" && port_ > 0;
}

HttpsServer::~HttpsServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        int status = 0;
        // Blocks until the child exits, which its stdin reaching EOF on the close just above
        // should bring about.
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
}

std::string HttpsServer::url(std::string_view host, std::string_view path) const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

}  // namespace trellis::gtk::testing
