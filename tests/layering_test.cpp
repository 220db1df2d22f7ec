#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

// The program's own code talks to the framework through its interface only: no concrete backend
// and no core internals, so either backend can sit under it unchanged.
TEST(Layering, SystemCodeIncludesNoBackendHeader) {
    const char* root = std::getenv("VARNIX_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::regex forbidden(R"(^\s*#\s*include\s*[<"]trellis/(headless/|gtk/|core/app_core\.h))");
    int files = 0;
    for (const char* dir : {"src", "context", "printing"}) {
        std::filesystem::path folder = std::filesystem::path(root) / dir;
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".in")) continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                EXPECT_FALSE(std::regex_search(line, forbidden)) << entry.path() << ':' << n << ": " << line;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
