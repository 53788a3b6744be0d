#pragma once

#include "shared/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace shared {

// The helper data folder and the brain folder hold the user's chats, memories and answers:
// only this user may enter them, and every file written there is readable by this user alone,
// whatever the umask. Folders and files an earlier version made with wider modes are
// tightened when a writer next uses them, but only what is this user's own and not a link: a
// link (the user's own choice of where things live) and another user's file are used as they
// are and never changed.

/// Modes of private folders and of the files written into them.
inline constexpr mode_t private_folder_mode = 0700;
inline constexpr mode_t private_file_mode = 0600;

/// Makes `path` and its missing parents as private folders (exactly 0700), and tightens
/// `path` itself when it already exists (see above). The error is the system's description.
[[nodiscard]] std::expected<void, std::string> make_private_dirs(const std::filesystem::path& path);

/// Tightens an existing folder to 0700 when it is this user's own real folder and others may
/// enter or read it. Silent: nothing is changed when it is missing, a link or not ours.
void tighten_own_folder(const std::filesystem::path& path) noexcept;

/// Tightens each regular file of this user's own in `dir` (not a link) whose name starts with
/// one of `prefixes` to 0600 when others may read or write it.
void tighten_own_files(const std::filesystem::path& dir, std::initializer_list<std::string_view> prefixes) noexcept;

/// Gives a file this process has just created or opened for writing exactly 0600, whatever
/// the umask and whatever the mode of a file it reused; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> make_file_private(int fd);

}  // namespace shared
