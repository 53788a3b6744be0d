// The installer's report is valid UTF-8 whatever bytes its argument holds, and never carries
// the JSON library's tags.
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

TEST(InstallerReport, InvalidBytesInTheExtensionIdNeverReachTheReportRaw) {
    test_support::TempDir home;
    const auto run =
        test_support::run_helper({"--install-nm-host", "abc\xE9\xFF"}, {}, {.env_overrides = {"HOME=" + home.path().string()}});
    EXPECT_TRUE(shared::is_valid_utf8(run.out)) << run.out;
    EXPECT_TRUE(shared::is_valid_utf8(run.err)) << run.err;
    EXPECT_THAT(run.out + run.err, testing::Not(testing::HasSubstr("[json.exception")));
    EXPECT_THAT(run.out + run.err, testing::Not(testing::HasSubstr("serialize manifest")));
}
