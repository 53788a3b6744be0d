#pragma once

#include "platform/os.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>

namespace platform {

/// What kind of storage holds a file system, as far as the system says. Parallel reads help a
/// solid-state disk (and the page cache) and slow a rotating one, whose head then seeks between
/// the readers.
enum class StorageKind { solid_state, rotating, unknown };

/// The kind of the disk behind device number `device` (a file's st_dev):
/// - Linux: the block device's "queue/rotational" in sysfs (a partition answers for its
///   disk); devices that are no block device (tmpfs, network and other virtual file systems)
///   are unknown;
/// - macOS: unknown (its disks have been solid-state for years; asking IOKit is not worth a
///   framework).
[[nodiscard]] StorageKind storage_kind(std::uint64_t device, Os os = native_os);

/// Whether the byte at each of `offsets` of the open file `fd` is in the page cache now, so
/// that reading it costs the disk nothing (Linux: a one-byte read that may not wait,
/// preadv2 with RWF_NOWAIT); nothing when the system cannot tell. A rotating disk's files that
/// are all in memory can be read in parallel after all.
[[nodiscard]] std::optional<bool> in_page_cache(int fd, std::initializer_list<std::uint64_t> offsets);

/// The Linux answer read from a sysfs tree rooted at `sys` (normally "/sys"), for tests.
[[nodiscard]] StorageKind storage_kind_in_sysfs(const std::filesystem::path& sys, std::uint32_t major, std::uint32_t minor);

}  // namespace platform
