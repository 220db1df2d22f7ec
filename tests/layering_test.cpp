#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

fs::path source_root() {
    const char* root = std::getenv("VARNIX_SOURCE_DIR");
    return root ? fs::path(root) : fs::path();
}

bool is_source(const fs::path& path) {
    auto ext = path.extension();
    return ext == ".h" || ext == ".cpp" || ext == ".c" || ext == ".in";
}

// Every include line of the sources below dir (relative to the source root) that matches
// forbidden, as "file:line: text". Counts the files it read into files.
std::vector<std::string> includes_matching(const std::string& dir, const std::regex& forbidden, int& files) {
    std::vector<std::string> found;
    fs::path folder = source_root() / dir;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            if (std::regex_search(line, forbidden))
                found.push_back(fs::relative(entry.path(), source_root()).string() + ':' + std::to_string(n) + ": " + line);
    }
    return found;
}

// The program's own code talks to the framework through its interface only: no concrete backend
// and no core internals, so either backend can sit under it unchanged.
TEST(Layering, SystemCodeIncludesNoBackendHeader) {
    ASSERT_FALSE(source_root().empty());
    const std::regex forbidden(R"(^\s*#\s*include\s*[<"]trellis/(headless/|gtk/|core/app_core\.h))");
    int files = 0;
    for (const char* dir : {"src", "config", "context", "printing"})
        for (const auto& hit : includes_matching(dir, forbidden, files)) ADD_FAILURE() << hit;
    EXPECT_GT(files, 0);
}

// The folders are layers and an include never points up. Each row: a folder and what it must
// not include.
TEST(Layering, IncludesNeverPointUp) {
    ASSERT_FALSE(source_root().empty());
    struct Rule {
        const char* dir;
        const char* forbidden;  // the start of an include path
        const char* why;
    };
    const Rule rules[] = {
        {"trellis/base", R"(trellis/(?!base/)|platform/|src/|config/|context/|printing/)", "the base is the bottom layer"},
        {"trellis/url", R"(trellis/(?!base/|url/)|platform/|src/|config/|context/|printing/)", "URLs need only the base"},
        {"trellis/core", R"(platform/|trellis/(gtk|headless|updater)/|src/|config/|context/|printing/)",
         "the core knows no platform layer, backend or program"},
        {"trellis/updater", R"(platform/(?!glib/)|trellis/(gtk|headless)/|src/|config/|context/|printing/)",
         "the updater plug-in sits on the core (and GLib's handles, for its HTTP client)"},
        {"platform", R"(trellis/(?!base/)|src/|config/|context/|printing/)", "the platform layer sits on the base only"},
        {"config", R"(trellis/(?!base/)|platform/|src/|context/|printing/)",
         "the configuration is below printing and the shell, on the base only"},
        {"context", R"(src/|printing/|config/|platform/)", "the built-in context is below printing and the shell"},
        {"printing", R"(src/)", "printing is below the shell"},
    };
    for (const auto& rule : rules) {
        const std::regex forbidden(std::string(R"(^\s*#\s*include\s*[<"])") + "(" + rule.forbidden + ")");
        int files = 0;
        for (const auto& hit : includes_matching(rule.dir, forbidden, files)) ADD_FAILURE() << rule.why << ": " << hit;
        EXPECT_GT(files, 0) << rule.dir;
    }
}

// Fakes live in testing/ folders; only the headless backend and the tests include them.
TEST(Layering, OnlyTheHeadlessBackendIncludesFakes) {
    ASSERT_FALSE(source_root().empty());
    const std::regex forbidden(R"(^\s*#\s*include\s*[<"][^">]*/testing/)");
    int files = 0;
    for (const char* dir : {"src", "config", "context", "printing", "trellis/base", "trellis/url", "trellis/core",
                            "trellis/gtk", "trellis/updater", "tools"})
        for (const auto& hit : includes_matching(dir, forbidden, files)) ADD_FAILURE() << hit;
    EXPECT_GT(files, 0);
}

// trellis/ holds only folders, one a layer or library.
TEST(Layering, TrellisTopHoldsOnlyFolders) {
    ASSERT_FALSE(source_root().empty());
    for (const auto& entry : fs::directory_iterator(source_root() / "trellis"))
        if (entry.is_regular_file()) EXPECT_EQ(entry.path().filename(), "CMakeLists.txt") << entry.path();
}

}  // namespace
