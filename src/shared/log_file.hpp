#pragma once

#include "shared/fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace shared {

/// A log a user can find and that never fills the disk: lines are appended with a UTC time
/// stamp; when a line would take the file past its cap, the file is renamed to "<name>.1"
/// (replacing the older one) and a fresh file begins, so at most two capped files exist.
/// Safe to use from several threads. Writing never fails loudly: a log must not end or stall
/// the program it describes, so a line that cannot be written is dropped.
class LogFile {
public:
    static constexpr std::uint64_t default_cap = 1024 * 1024;

    /// Opens (creating it and its folders, 0700) the log at `path` for appending; the error
    /// names the path.
    [[nodiscard]] static std::expected<std::unique_ptr<LogFile>, std::string> open(std::filesystem::path path,
                                                                                   std::uint64_t cap = default_cap);

    /// Appends "<time> <line>" and a line break; line breaks inside `line` become spaces.
    void append(std::string_view line) noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    LogFile(std::filesystem::path path, UniqueFd fd, std::uint64_t size, std::uint64_t cap)
        : path_(std::move(path)), fd_(std::move(fd)), size_(size), cap_(cap) {}
    void rotate() noexcept;

    std::filesystem::path path_;
    UniqueFd fd_;
    std::uint64_t size_;
    std::uint64_t cap_;
    std::mutex mutex_;
};

}  // namespace shared
