#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "trellis/base/unique_fd.h"

namespace trellis::updater {

// A file in a new directory below a base that only this user can enter. While it is written
// the file has no name (where the file system allows), so nothing but this descriptor reaches
// it; finish() names it. The directory goes with the object unless finish() succeeded.
class PrivateFile {
public:
    static std::expected<PrivateFile, std::string> create(const std::filesystem::path& base);

    PrivateFile(PrivateFile&& other) noexcept;
    PrivateFile& operator=(PrivateFile&& other) noexcept;
    ~PrivateFile();

    std::expected<void, std::string> append(std::span<const std::uint8_t> bytes);
    std::expected<void, std::string> append(std::string_view bytes);

    // Open for reading and writing until finish().
    int fd() const { return fd_.get(); }

    // The whole file, read back through the descriptor.
    std::expected<std::string, std::string> read_all() const;

    // Flushes the file to disk, names it "installer" (executable by this user only), closes it and
    // keeps the directory. Returns the file's path.
    std::expected<std::filesystem::path, std::string> finish();

private:
    PrivateFile(std::filesystem::path dir, UniqueFd fd, bool named);
    void remove_directory();

    std::filesystem::path dir_;
    UniqueFd fd_;
    bool named_ = false;  // the file system had no unnamed files: it was created under its final name
};

}  // namespace trellis::updater
