// Whatever config.json holds, loading must not crash, and what was loaded must survive a
// save and a second load unchanged.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/config_json.h"

namespace {

namespace fs = std::filesystem;

// Two directories for the whole run: one holding the input, one the saved record.
struct workspace {
    workspace()
    {
        // tmpfs keeps the per-input file writes and flushes cheap.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "varnix-fuzz-config-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        input = root / "in";
        output = root / "out";
        fs::create_directory(input);
    }
    ~workspace()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path root, input, output;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const workspace ws;
    {
        std::ofstream file(ws.input / "config.json", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file.flush()) std::abort();
    }
    const varnix::AppConfig loaded = varnix::load_config(ws.input);
    if (const auto saved = varnix::save_config(loaded, ws.output); !saved) {
        std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
        std::abort();
    }
    if (varnix::load_config(ws.output) != loaded) {
        std::fprintf(stderr, "record changed by save and load: %s\n", varnix::to_compact_json(loaded).c_str());
        std::abort();
    }
    return 0;
}
