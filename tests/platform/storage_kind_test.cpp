// Which disks count as rotating: sysfs as Linux lays it out (a partition's entry inside its
// disk's folder), read from a made-up tree; and the answer for this machine's own files.
#include "platform/storage_kind.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using platform::StorageKind;
using test_support::TempDir;
using test_support::write_text;

namespace fs = std::filesystem;

TEST(StorageKind, ReadsTheDiskQueueOfADiskOrOfAPartitionsDisk) {
    TempDir sys;
    const auto devices = sys / "devices";
    write_text(devices / "sda/queue/rotational", "1\n");
    fs::create_directories(devices / "sda/sda2");
    write_text(devices / "nvme0n1/queue/rotational", "0\n");
    write_text(devices / "odd/queue/rotational", "x\n");
    fs::create_directories(devices / "nvme0n1/nvme0n1p1");
    fs::create_directories(sys / "dev/block");
    for (const auto& [name, target] : {std::pair{"8:0", "sda"}, std::pair{"8:2", "sda/sda2"}, std::pair{"259:0", "nvme0n1"},
                                       std::pair{"259:1", "nvme0n1/nvme0n1p1"}, std::pair{"9:0", "odd"}}) {
        fs::create_directory_symlink(devices / target, sys / "dev/block" / name);
    }
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 8, 0), StorageKind::rotating);
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 8, 2), StorageKind::rotating);
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 259, 0), StorageKind::solid_state);
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 259, 1), StorageKind::solid_state);
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 9, 0), StorageKind::unknown);
    EXPECT_EQ(platform::storage_kind_in_sysfs(sys.path(), 0, 42), StorageKind::unknown);  // tmpfs and the like
}

TEST(StorageKind, MacosSaysUnknownAndAMemoryFileSystemIsNoDisk) {
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/status", &info), 0);
    EXPECT_EQ(platform::storage_kind(static_cast<std::uint64_t>(info.st_dev)), StorageKind::unknown);
    ASSERT_EQ(::stat("/", &info), 0);
    EXPECT_EQ(platform::storage_kind(static_cast<std::uint64_t>(info.st_dev), platform::Os::macos), StorageKind::unknown);
}
