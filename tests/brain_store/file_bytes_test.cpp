// A mapped store file that another program shrinks must not end the process.
#include "brain_store/fast_path/file_bytes.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

TEST(FileBytes, AFileShrunkWhileMappedReadsAsZerosAndIsMarkedDamaged) {
    test_support::TempDir dir;
    const auto path = dir / "canonical.json";
    test_support::write_text(path, std::string(5 * 4096 + 10, 'x'));
    auto bytes = brain_store::read_regular_file(path);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->damaged());
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);

    const std::string_view view = bytes->view();
    EXPECT_EQ(view[50], 'x');
    EXPECT_EQ(view[3 * 4096 + 1], '\0');  // past the new end: would be SIGBUS
    EXPECT_EQ(view[view.size() - 1], '\0');
    EXPECT_TRUE(bytes->damaged());

    // A fresh mapping of the file as it is now is whole again.
    auto again = brain_store::read_regular_file(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->view(), std::string(100, 'x'));
    EXPECT_FALSE(again->damaged());
}

TEST(FileBytes, OnlyRegularFilesAreRead) {
    test_support::TempDir dir;
    EXPECT_EQ(brain_store::read_regular_file(dir / "missing").error(), ENOENT);
    EXPECT_EQ(brain_store::read_regular_file(dir.path()).error(), EISDIR);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(brain_store::read_regular_file(dir / "pipe"));  // refused at once, not waited on
    test_support::write_text(dir / "empty", "");
    EXPECT_EQ(brain_store::read_regular_file(dir / "empty")->view(), "");
}
