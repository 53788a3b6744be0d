#include "brain_store/store_file.hpp"

#include "platform/data_folders.hpp"
#include "platform/file_calls.hpp"
#include "shared/atomic_file.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/private_folder.hpp"
#include "shared/text.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>

namespace brain_store {
namespace {

std::optional<std::filesystem::path> chosen_dir() {
    if (auto chosen = shared::env_text("ORVANE_BRAIN_DIR"); chosen && !shared::trim(*chosen).empty()) return *chosen;
    return std::nullopt;
}

/// Removes the temporary store and index files of writers that no longer exist (killed, or failed
/// before this cleanup existed). Only a process id that no process has is taken as gone; a
/// live writer's file, or one of another user's process, stays.
void remove_stale_temp_files(const std::filesystem::path& dir) {
    auto folder = shared::Directory::open(dir);
    if (!folder) return;
    const std::string store_prefix = std::filesystem::path(store_file_name).replace_extension("tmp-").string();
    while (const auto name = folder->next_name()) {
        const std::string_view prefix = name->starts_with(index_temp_prefix) ? index_temp_prefix : std::string_view(store_prefix);
        if (!name->starts_with(prefix) || name->size() == prefix.size() || name->size() > prefix.size() + 9) continue;
        const std::string_view digits = name->substr(prefix.size());
        if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto pid = static_cast<pid_t>(std::stol(std::string(digits)));
        if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        ::unlink((dir / *name).c_str());
    }
}

/// "20260301T090507Z" for the current UTC time.
std::string compact_utc_stamp() {
    std::string text = shared::rfc3339_millis_z(shared::to_unix_time(std::chrono::system_clock::now()));
    text.erase(text.find('.'), 4);  // drop the milliseconds, keep the "Z"
    std::erase(text, '-');
    std::erase(text, ':');
    return text;
}

/// Keeps the unreadable store file under a new name beside it. A hard link leaves the store
/// file in place until the rename replaces it, so readers never find it missing; where the
/// volume has no hard links it is renamed away instead.
std::expected<void, std::string> set_aside(const std::filesystem::path& store) {
    const std::string stamp = compact_utc_stamp();
    for (int n = 1; n < 1000; ++n) {
        const auto aside = store.parent_path() / (n == 1 ? fmt::format("canonical.unreadable-{}.json", stamp)
                                                         : fmt::format("canonical.unreadable-{}-{}.json", stamp, n));
        if (::link(store.c_str(), aside.c_str()) == 0) return {};
        int error = errno;
        if (error == ENOENT) return {};  // nothing left to keep
        if (error != EEXIST) {
            const auto moved = platform::rename_no_replace(store, aside);
            if (moved) return {};
            error = moved.error().code;
            if (error == ENOENT) return {};
            if (error != EEXIST) return std::unexpected(fmt::format("set aside failed: {}", moved.error().description));
        }
    }
    return std::unexpected(std::string("set aside failed: too many files set aside"));
}

}  // namespace

std::filesystem::path data_dir() {
    if (auto chosen = chosen_dir()) return *chosen;
    return platform::helper_data_dir() / "brain";
}

std::expected<void, std::string> make_brain_dir(const std::filesystem::path& dir) {
    if (auto made = shared::make_private_dirs(dir); !made) return made;
    // The helper data folder also holds the answers the sync server stores.
    if (!chosen_dir()) shared::tighten_own_folder(dir.parent_path());
    // The store, its index, files set aside and temporary files all begin with the store's stem.
    shared::tighten_own_files(dir, {"canonical."});
    return {};
}

std::filesystem::path temp_store_path(const std::filesystem::path& dir) {
    return (dir / store_file_name).replace_extension(fmt::format("tmp-{}", ::getpid()));
}

bool FileImage::in_file(const char* p) const noexcept {
    const std::less<const char*> before;
    return !before(p, file_.data()) && before(p, file_.data() + file_.size());
}

void FileImage::append(std::string_view piece) {
    if (piece.empty()) return;
    if (!pieces_.empty()) {
        iovec& last = pieces_.back();
        if (static_cast<const char*>(last.iov_base) + last.iov_len == piece.data()) {
            last.iov_len += piece.size();
            size_ += piece.size();
            return;
        }
    }
    pieces_.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    size_ += piece.size();
}

void FileImage::append_owned(std::string text) { append(owned_.emplace_back(std::move(text))); }

void FileImage::append_member(std::string_view member, bool first) {
    if (!first && !pieces_.empty()) {
        // Two members that were neighbours in the old file: take the comma between them too.
        const iovec& last = pieces_.back();
        const char* end = static_cast<const char*>(last.iov_base) + last.iov_len;
        if (in_file(end) && in_file(member.data()) && end + 1 == member.data() && *end == ',') {
            append(std::string_view(end, member.size() + 1));
            return;
        }
    }
    if (!first) append(",");
    append(member);
}

std::string FileImage::text() const {
    std::string out;
    out.reserve(size_);
    for (const auto& piece : pieces_) out.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
    return out;
}

std::expected<shared::UniqueFd, std::string> save_store_file(const std::filesystem::path& dir, const FileImage& image, OldFile old_file) {
    if (auto made = make_brain_dir(dir); !made) return std::unexpected(fmt::format("mkdir failed: {}", made.error()));
    remove_stale_temp_files(dir);
    const auto store = dir / store_file_name;
    auto file = shared::AtomicFile::create_private(store, temp_store_path(dir));
    if (!file) return std::unexpected(fmt::format("create tmp failed: {}", file.error()));
    // Every failure below drops `file`, which removes the temporary file.
    if (auto written = file->write(image.pieces()); !written) return std::unexpected(written.error());
    if (auto finished = file->finish(); !finished) return std::unexpected(finished.error());
    if (old_file == OldFile::set_aside) {
        if (auto kept = set_aside(store); !kept) return std::unexpected(kept.error());
    }
    shared::UniqueFd saved(::open(file->temp_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (auto committed = file->commit(); !committed) return std::unexpected(fmt::format("rename failed: {}", committed.error()));
    return saved;
}

}  // namespace brain_store
