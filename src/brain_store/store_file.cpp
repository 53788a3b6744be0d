#include "brain_store/store_file.hpp"

#include "brain_store/location.hpp"
#include "platform/rename.hpp"
#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/time.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

namespace brain_store {
namespace {

/// Writes every piece, retrying interrupted and partial writes. A write that takes no bytes
/// is a failure too.
std::expected<void, std::string> write_pieces(int fd, std::vector<iovec> pieces) {
    std::size_t next = 0;
    while (next < pieces.size()) {
        const auto count = static_cast<int>(std::min<std::size_t>(pieces.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, pieces.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(shared::errno_description(errno));
        }
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        auto left = static_cast<std::size_t>(n);
        while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
        if (left > 0) {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
            pieces[next].iov_len -= left;
        }
    }
    return {};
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
        const auto aside = store.parent_path() /
                           (n == 1 ? fmt::format("canonical.unreadable-{}.json", stamp)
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

std::expected<void, std::string> save_store_file(const std::filesystem::path& dir, const FileImage& image,
                                                 OldFile old_file) {
    if (auto made = shared::make_dirs(dir); !made) return std::unexpected(fmt::format("mkdir failed: {}", made.error()));
    const auto store = dir / store_file_name;
    const auto temp = temp_store_path(dir);
    {
        shared::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!fd) return std::unexpected(fmt::format("create tmp failed: {}", shared::errno_description(errno)));
        if (auto written = write_pieces(fd.get(), image.pieces()); !written) return written;
        // On stable storage before it takes the store file's name: a power loss right after the
        // rename must not leave an empty or partial store file.
        if (::fsync(fd.get()) != 0) return std::unexpected(shared::errno_description(errno));
        if (::close(fd.release()) != 0) return std::unexpected(shared::errno_description(errno));
    }
    if (old_file == OldFile::set_aside) {
        if (auto kept = set_aside(store); !kept) return kept;
    }
    if (::rename(temp.c_str(), store.c_str()) != 0) {
        return std::unexpected(fmt::format("rename failed: {}", shared::errno_description(errno)));
    }
    shared::sync_directory(dir);
    return {};
}

}  // namespace brain_store
