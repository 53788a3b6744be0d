#include "brain_store/fast_path/file_bytes.hpp"

#include "platform/file_calls.hpp"
#include "shared/fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace brain_store {
namespace {

/// Mappings the SIGBUS handler may mend. A process maps at most a couple of store files at
/// once; with every slot taken a mapping simply goes unguarded.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> damaged{false};
};
std::array<GuardSlot, 8> guard_slots;

/// A read past the end of a mapped file that shrank: map zero pages over the rest of the
/// mapping so the read goes on, and mark the mapping damaged. Faults anywhere else get the
/// default action back, so the retried access ends the process as it would have.
void on_bus_error(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (auto& slot : guard_slots) {
        const std::uintptr_t begin = slot.begin.load(), end = slot.end.load();
        if (begin == 0 || address < begin || address >= end) continue;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t from = address & ~(page - 1);
        if (::mmap(reinterpret_cast<void*>(from), end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            slot.damaged.store(true);
            return;
        }
        break;
    }
    ::signal(SIGBUS, SIG_DFL);
}

int guard(void* data, std::size_t size) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    if (!installed) return -1;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = (begin + size + page - 1) & ~(page - 1);  // the last page is mapped whole
    for (std::size_t i = 0; i < guard_slots.size(); ++i) {
        // Reserve the slot with a placeholder no address matches, then fill it in.
        std::uintptr_t expected = 0;
        if (!guard_slots[i].begin.compare_exchange_strong(expected, 1)) continue;
        guard_slots[i].damaged.store(false);
        guard_slots[i].end.store(end);
        guard_slots[i].begin.store(begin);
        return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

FileIdentity identity_of(const struct stat& info) noexcept {
    const auto modified = platform::modification_time(info), changed = platform::change_time(info);
    return FileIdentity{
        .device = static_cast<std::uint64_t>(info.st_dev),
        .inode = static_cast<std::uint64_t>(info.st_ino),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified = {modified.seconds, modified.nanos},
        .changed = {changed.seconds, changed.nanos},
    };
}

std::expected<FileIdentity, int> identity_of_fd(int fd) noexcept {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno);
    return identity_of(info);
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

FileBytes::~FileBytes() { unmap(); }

void FileBytes::unmap() noexcept {
    if (slot_ >= 0) guard_slots[static_cast<std::size_t>(slot_)].begin.store(0);
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    slot_ = -1;
}

bool FileBytes::damaged() const noexcept { return slot_ >= 0 && guard_slots[static_cast<std::size_t>(slot_)].damaged.load(); }

OpenedFile open_regular_file(const std::filesystem::path& path) {
    OpenedFile out;
    // Non-blocking so that a pipe planted at the path cannot stall the open.
    out.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!out.fd) {
        out.presence = errno == ENOENT ? OpenedFile::Presence::missing : OpenedFile::Presence::unreadable;
        out.error = errno;
        return out;
    }
    struct stat info {};
    if (::fstat(out.fd.get(), &info) != 0) {
        out.presence = OpenedFile::Presence::unreadable;
        out.error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        out.presence = OpenedFile::Presence::unreadable;
        out.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else {
        out.presence = OpenedFile::Presence::present;
        out.identity = identity_of(info);
    }
    if (out.presence != OpenedFile::Presence::present) out.fd.reset();
    return out;
}

std::expected<FileBytes, int> map_file(int fd, std::size_t size) {
    if (size == 0) return FileBytes();
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return std::unexpected(errno);
    return FileBytes(data, size, guard(data, size));
}

std::expected<FileBytes, int> read_regular_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (file.presence != OpenedFile::Presence::present) return std::unexpected(file.error);
    return map_file(file.fd.get(), static_cast<std::size_t>(file.identity.size));
}

}  // namespace brain_store
