#include "media_organize/file_key.hpp"

#include "platform/file_calls.hpp"

namespace media_organize {
namespace {

std::int64_t nanoseconds(const shared::UnixTime& t) noexcept { return t.seconds * 1'000'000'000 + static_cast<std::int64_t>(t.nanos); }

}  // namespace

FileKey file_key_of(const struct stat& info) noexcept {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
            nanoseconds(platform::modification_time(info)), nanoseconds(platform::change_time(info))};
}

std::optional<FileKey> file_key_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return file_key_of(info);
}

}  // namespace media_organize
