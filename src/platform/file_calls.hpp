#pragma once

// The file system calls whose form differs between the systems (Linux, macOS): each is
// written once here, so no other code asks which system it runs on.

#include "shared/time.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

/// Why a rename that must not replace anything failed.
struct RenameError {
    int code = 0;             ///< errno: EEXIST when the target appeared, EXDEV across volumes
    std::string description;  ///< the system's text
};

/// Renames `from` to `to` in one step and refuses to replace an existing `to`
/// (renameat2 RENAME_NOREPLACE on Linux, renamex_np RENAME_EXCL on macOS), so a file that
/// appears between a check and the rename is never destroyed.
[[nodiscard]] std::expected<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Makes a file's written bytes durable (its size too, when that changed), without waiting for
/// metadata a reader never needs. False with `errno` set when that fails.
[[nodiscard]] bool flush_file_data(int fd) noexcept;

/// The modification time recorded in a status (the field is named differently on macOS).
[[nodiscard]] shared::UnixTime modification_time(const struct stat& info) noexcept;

/// The access and modification times recorded in a status, in the order `futimens` takes them.
[[nodiscard]] std::array<struct timespec, 2> access_and_modification_times(const struct stat& info) noexcept;

/// The status change time recorded in a status (set by the system on every change of the
/// content, the name or the metadata; nobody can set it back).
[[nodiscard]] shared::UnixTime change_time(const struct stat& info) noexcept;

/// Tells the system a file is about to be read from start to end (where it takes such advice).
void advise_sequential(int fd) noexcept;

/// Asks for a range of an open file to be read ahead (where the system offers that).
void advise_will_need(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

}  // namespace platform
