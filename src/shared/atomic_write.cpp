#include "shared/atomic_write.hpp"

#include "shared/atomic_file.hpp"

#include <unistd.h>

#include <atomic>

namespace shared {
namespace {

/// A sibling name no other writer uses: this process's id and a counter of its own writes.
std::filesystem::path sibling_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    auto name = path;
    name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return name;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    auto file = AtomicFile::create(path, sibling_name(path), mode);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write(bytes); !written) return written;
    return file->commit();
}

}  // namespace shared
