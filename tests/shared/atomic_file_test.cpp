// The one owner of "write a temporary file, flush, rename, flush the folder".
#include "shared/atomic_file.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/uio.h>

namespace {

bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

TEST(AtomicFile, CommitReplacesTheTargetWholeAndLeavesNoTemporaryFile) {
    test_support::TempDir dir;
    test_support::write_text(dir / "target", "old");
    auto file = shared::AtomicFile::create(dir / "target", dir / "target.tmp");
    ASSERT_TRUE(file);
    char first[] = "new ", second[] = "bytes";
    const iovec pieces[] = {{first, 4}, {second, 0}, {second, 5}};
    ASSERT_TRUE(file->write(pieces));
    ASSERT_TRUE(file->write(std::string_view("!")));
    EXPECT_EQ(test_support::read_text(dir / "target"), "old") << "the target changes only at the commit";
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(test_support::read_text(dir / "target"), "new bytes!");
    EXPECT_FALSE(present(dir / "target.tmp"));
}

TEST(AtomicFile, AWriteThatIsNotCommittedLeavesNothingBehind) {
    test_support::TempDir dir;
    test_support::write_text(dir / "target", "old");
    {
        auto file = shared::AtomicFile::create(dir / "target", dir / "target.tmp");
        ASSERT_TRUE(file && file->write(std::string_view("abandoned")));
        auto moved = std::move(*file);  // the owner moves; the file goes with it
        EXPECT_TRUE(present(dir / "target.tmp"));
    }
    EXPECT_FALSE(present(dir / "target.tmp"));

    // A failed rename (a folder in the target's place) removes the temporary file too.
    std::filesystem::create_directories(dir / "folder" / "inside");
    auto file = shared::AtomicFile::create(dir / "folder", dir / "folder.tmp");
    ASSERT_TRUE(file && file->write(std::string_view("x")));
    EXPECT_FALSE(file->commit());
    file = shared::AtomicFile::create(dir / "other", dir / "other.tmp").value();  // drops the failed one
    EXPECT_FALSE(present(dir / "folder.tmp"));
    EXPECT_EQ(test_support::read_text(dir / "target"), "old");

    // A link planted at the temporary name is never written through.
    test_support::write_text(dir / "victim", "keep");
    std::filesystem::create_symlink(dir / "victim", dir / "linked.tmp");
    EXPECT_FALSE(shared::AtomicFile::create(dir / "linked", dir / "linked.tmp"));
    EXPECT_EQ(test_support::read_text(dir / "victim"), "keep");
}
