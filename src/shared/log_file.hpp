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
/// When that rename fails (a folder in the way of "<name>.1"), the log says so in one last
/// line and stops, rather than grow past its cap. Safe to use from several threads. Writing
/// never fails loudly: a log must not end or stall the program it describes, so a line that
/// cannot be written is dropped.
class LogFile {
public:
    static constexpr std::uint64_t default_cap = 1024 * 1024;

    /// Opens (creating it 0600, and its folders 0700) the log at `path` for appending; the
    /// error names the path. The log's own folder is used only when it is a real folder: a
    /// link there is neither followed nor changed, and a folder of the user's own that others
    /// may read is narrowed to 0700.
    [[nodiscard]] static std::expected<std::unique_ptr<LogFile>, std::string> open(std::filesystem::path path,
                                                                                   std::uint64_t cap = default_cap);

    /// Appends "<time> <line>" and a line break; line breaks inside `line` become spaces.
    void append(std::string_view line) noexcept;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    LogFile(std::filesystem::path path, UniqueFd folder, UniqueFd fd, std::uint64_t size, std::uint64_t cap)
        : path_(std::move(path)), folder_(std::move(folder)), fd_(std::move(fd)), size_(size), cap_(cap) {}
    /// Rotates; when that fails, stops the log and returns what to say about it.
    [[nodiscard]] std::string rotate();

    std::filesystem::path path_;
    UniqueFd folder_;  ///< the log's folder, held open so rotation cannot be sent elsewhere
    UniqueFd fd_;
    std::uint64_t size_;
    std::uint64_t cap_;
    std::mutex mutex_;
};

}  // namespace shared
