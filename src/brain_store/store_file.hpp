#pragma once

#include "shared/fd.hpp"

#include <sys/uio.h>

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brain_store {

/// The brain directory, resolved afresh on every call: ORVANE_BRAIN_DIR as given (untrimmed)
/// unless it is unset, not UTF-8 or only white space; otherwise the helper data folder's
/// "brain" subfolder (`platform::helper_data_dir`).
[[nodiscard]] std::filesystem::path data_dir();

/// Makes the brain directory `dir` (0700, with its missing parents) for a writer, and tightens
/// what an earlier version left open to other users: the folder itself, the helper data
/// folder around it when it is the default one, and the store's files in it (never a link,
/// never another user's). The error is the system's description.
[[nodiscard]] std::expected<void, std::string> make_brain_dir(const std::filesystem::path& dir);

/// Files inside the brain directory: the store, its write lock, and its index (which only the
/// reader reads and writes, fast_path/reader.hpp), with the prefix of each writer's
/// temporary index file.
inline constexpr std::string_view store_file_name = "canonical.json";
inline constexpr std::string_view lock_file_name = "canonical.lock";
inline constexpr std::string_view index_file_name = "canonical.index";
inline constexpr std::string_view index_temp_prefix = "canonical.index.tmp-";

/// Where a writer builds the next store file: the store file's name with its extension
/// replaced by "tmp-<pid>", so that each writer has its own.
[[nodiscard]] std::filesystem::path temp_store_path(const std::filesystem::path& dir);

/// The bytes of a new store file as a list of pieces, most of them views into the old file.
/// Pieces that follow each other in memory are merged, so a stretch of untouched rows is
/// written with one call and keeps its exact bytes.
class FileImage {
public:
    /// `file` is the old file's bytes: a separator there may be reused to join two of its rows.
    explicit FileImage(std::string_view file) : file_(file) {}

    void append(std::string_view piece);
    /// Appends a text that lives only as long as this image.
    void append_owned(std::string text);
    /// Appends one member of an object after a previous one (`first` false) or not.
    void append_member(std::string_view member, bool first);

    [[nodiscard]] const std::vector<iovec>& pieces() const noexcept { return pieces_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    /// The whole image as one text (for tests and small files).
    [[nodiscard]] std::string text() const;

private:
    [[nodiscard]] bool in_file(const char* p) const noexcept;

    std::string_view file_;
    std::vector<iovec> pieces_;
    std::deque<std::string> owned_;
    std::size_t size_ = 0;
};

/// What to do with a store file that was read but is not a store document.
enum class OldFile { replace, set_aside };

/// Replaces `canonical.json` in `dir` with the image: written to the writer's temporary file,
/// flushed to stable storage, renamed over the store file, and the folder flushed, so that a
/// crash or power loss leaves either the old file or the new one, never a partial one. A
/// failed save removes its temporary file; every save first removes those of writers that no
/// longer exist. With `set_aside`, the old file is first kept under a new name beside it
/// ("canonical.unreadable-<UTC time>.json"). Call only while holding the write lock.
/// Errors: "mkdir failed: …", "create tmp failed: …", the system's text for a failed write,
/// "set aside failed: …", "rename failed: …".
/// On success, the new store file stays open for reading (invalid when it could not be opened),
/// so that its index can be sure to describe that very file.
[[nodiscard]] std::expected<shared::UniqueFd, std::string> save_store_file(const std::filesystem::path& dir, const FileImage& image,
                                                                           OldFile old_file);

}  // namespace brain_store
