#include "media_organize/content_compare.hpp"

#include "media_organize/fast_hash.hpp"
#include "platform/file_calls.hpp"
#include "platform/storage_kind.hpp"
#include "shared/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace media_organize {
namespace {

/// Reads up to `want` bytes at `offset` (or from the current position when negative).
/// Returns the count read (short only at end of file), or -1 on a read error.
ssize_t read_fully(int fd, unsigned char* buffer, std::size_t want, off_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            offset < 0 ? ::read(fd, buffer + got, want - got) : ::pread(fd, buffer + got, want - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

struct Opened {
    shared::UniqueFd fd;
    bool unchanged = false;
};

/// Opens a regular file that still has its size; a file replaced by a named pipe since the
/// walk must not block us.
std::optional<Opened> open_for_reading(const FileToRead& file, ReadCounts& counts) {
    Opened opened{shared::UniqueFd(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
    if (!opened.fd) return std::nullopt;
    counts.files_opened.fetch_add(1, std::memory_order_relaxed);
    struct stat info {};
    if (::fstat(opened.fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != file.size) {
        return std::nullopt;
    }
    opened.unchanged = !file.key || file_key_of(info) == *file.key;
    return opened;
}

}  // namespace

void prefetch(const FileToRead& file, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    const shared::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return;
    for (const auto& [offset, length] : ranges) platform::advise_will_need(fd.get(), offset, length);
}

bool in_memory(const FileToRead& file, std::initializer_list<std::uint64_t> offsets) {
    const shared::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    return platform::in_page_cache(fd.get(), offsets).value_or(false);
}

std::optional<EdgeRead> read_edges(const FileToRead& file, std::size_t edge, ReadCounts& counts) {
    auto opened = open_for_reading(file, counts);
    if (!opened) return std::nullopt;
    const int fd = opened->fd.get();
    const std::uint64_t size = file.size;
    const std::size_t whole = size <= 2 * edge ? static_cast<std::size_t>(size) : 2 * edge;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(whole, 1));
    ssize_t got = 0;
    if (size <= 2 * edge) {
        got = read_fully(fd, buffer.get(), whole, 0);
    } else {
        const ssize_t head = read_fully(fd, buffer.get(), edge, 0);
        const ssize_t tail = head < 0 ? -1 : read_fully(fd, buffer.get() + edge, edge, static_cast<off_t>(size - edge));
        got = tail < 0 ? -1 : head + tail;
    }
    if (got != static_cast<ssize_t>(whole)) return std::nullopt;
    counts.bytes_read.fetch_add(whole, std::memory_order_relaxed);
    return EdgeRead{FastHash::of({buffer.get(), whole}), opened->unchanged};
}

std::vector<Compared> compare_in_lockstep(std::span<const FileToRead> files, std::size_t chunk, ReadCounts& counts) {
    const std::size_t n = files.size();
    std::vector<Compared> out(n);
    if (n == 0) return out;
    const std::uint64_t size = files.front().size;

    std::vector<shared::UniqueFd> fds(n);
    std::vector<std::size_t> alive;
    for (std::size_t i = 0; i < n; ++i) {
        if (auto opened = open_for_reading(files[i], counts)) {
            platform::advise_sequential(opened->fd.get());
            fds[i] = std::move(opened->fd);
            out[i].unchanged = opened->unchanged;
            alive.push_back(i);
        }
    }
    chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, std::max<std::uint64_t>(size, 1)));
    const auto buffers = std::make_unique_for_overwrite<unsigned char[]>(chunk * n);
    const auto buffer_of = [&](std::size_t i) { return buffers.get() + i * chunk; };

    // Each kind keeps the hash of its content so far: members of a kind have identical bytes,
    // so one hash serves them all, and a kind that splits hands its state to each part.
    struct Kind {
        FastHash hash;
        std::vector<std::size_t> members;
    };
    std::vector<Kind> kinds;
    if (!alive.empty()) kinds.push_back({FastHash(), alive});

    for (std::uint64_t done = 0; done < size && !kinds.empty();) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - done));
        // The next step of every file is asked for before this one is read, so that the disk
        // always has the files' next pieces in hand, not one read at a time.
        if (done + want < size) {
            for (const auto& kind : kinds) {
                for (const std::size_t i : kind.members) platform::advise_will_need(fds[i].get(), done + want, chunk);
            }
        }
        for (auto& kind : kinds) {
            std::erase_if(kind.members, [&](std::size_t i) {
                if (read_fully(fds[i].get(), buffer_of(i), want, -1) == static_cast<ssize_t>(want)) return false;
                fds[i].reset();  // unreadable or cut short: left out
                return true;
            });
        }
        std::size_t reading = 0;
        for (const auto& kind : kinds) reading += kind.members.size();
        counts.bytes_read.fetch_add(want * reading, std::memory_order_relaxed);
        std::vector<Kind> next;
        for (auto& kind : kinds) {
            if (kind.members.empty()) continue;
            const std::size_t first = next.size();
            for (const std::size_t i : kind.members) {
                auto same = std::find_if(next.begin() + static_cast<std::ptrdiff_t>(first), next.end(), [&](const Kind& part) {
                    return std::memcmp(buffer_of(part.members.front()), buffer_of(i), want) == 0;
                });
                if (same == next.end()) {
                    next.push_back({kind.hash, {}});
                    same = next.end() - 1;
                }
                same->members.push_back(i);
            }
            for (auto part = next.begin() + static_cast<std::ptrdiff_t>(first); part != next.end(); ++part) {
                part->hash.update({buffer_of(part->members.front()), want});
            }
        }
        kinds = std::move(next);
        done += want;
    }

    // Number the kinds by their first file.
    std::ranges::sort(kinds, {}, [](const Kind& k) { return k.members.front(); });
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::uint64_t hash = kinds[k].hash.finish();
        for (const std::size_t i : kinds[k].members) {
            out[i].kind = static_cast<int>(k);
            out[i].content_hash = hash;
        }
    }
    for (auto& o : out) {
        if (o.kind < 0) o.unchanged = false;
    }
    return out;
}

}  // namespace media_organize
