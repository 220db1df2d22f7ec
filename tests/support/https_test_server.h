#pragma once

// For test programs run through tests/support/https-server-run, which appends the local HTTPS
// server's port, CA file and served folder to their arguments.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace https_test {

struct Server {
    int port = 0;
    std::string ca;              // the certificate authority file that signed the server's certificate
    std::filesystem::path root;  // what the server serves
};

inline Server& server() {
    static Server s;
    return s;
}

inline std::string url(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(server().port) + "/" + path;
}

// GoogleTest's main, after taking the server's arguments.
inline int run_all_tests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Server& s = server();
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--https-port") s.port = std::atoi(argv[++i]);
        else if (arg == "--https-ca") s.ca = argv[++i];
        else if (arg == "--https-root") s.root = argv[++i];
    }
    if (s.port == 0 || s.ca.empty() || s.root.empty()) {
        std::fprintf(stderr, "run through tests/support/https-server-run\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}

// A loopback port nobody listens on.
inline int closed_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// The same n bytes on every run for a seed.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

}  // namespace https_test
