#include "platform/browser_folders.hpp"

#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

/// The real binary with a fresh home, no display and no XDG overrides.
class CommandLine : public testing::Test {
protected:
    test_support::TempDir dir;
    fs::path home = fs::canonical(dir.path());

    test_support::HelperRun run(std::vector<std::string> args) {
        return test_support::run_helper(
            std::move(args), {},
            {.env_overrides = {"HOME=" + home.string()},
             .env_removals = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}});
    }
    [[nodiscard]] fs::path manifest_of(const platform::BrowserFolder& browser) const {
        return platform::browser_base_path(platform::native_os, home) / browser.folder / "com.kestrineproject.helper.json";
    }
};

}  // namespace

TEST_F(CommandLine, HelpAndVersionNeedNoDisplayAndTouchNothing) {
    // A folder of earlier versions stays where it is: help only reads.
    test_support::write_text(home / "Library/Application Support/com.kestrineproject.helper/responses.json", "[]");
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_THAT(help.out, testing::StartsWith("Usage: orvane-helper [--background]\n"));
    for (const char* part :
         {"--install-nm-host [ID]", "--uninstall-nm-host", "--mcp", "chrome-extension://ID/", "--background", "--version"}) {
        EXPECT_THAT(help.out, HasSubstr(part));
    }
    if (platform::native_os == platform::Os::linux_desktop) {
        EXPECT_THAT(help.out, HasSubstr("  log   " + (home / ".local/state/orvane-helper/orvane-helper.log").string()));
        EXPECT_THAT(help.out, HasSubstr("  data  " + (home / ".local/share/com.kestrineproject.helper").string() + "\n"));
        EXPECT_THAT(help.out, HasSubstr("Chrome, Chromium, Edge, Brave and Vivaldi (every channel)"));
    }
    EXPECT_FALSE(fs::exists(home / ".local"));

    const auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvane-helper 0.2.1\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(CommandLine, UninstallRemovesOnlyThisProgramsManifests) {
    ASSERT_EQ(run({"--install-nm-host"}).status, 0);
    const auto browsers = platform::browser_folders(platform::native_os);
    // Another program's manifest under our host name (another copy, a packaged install), and a
    // link where a manifest would be: neither is ours to remove.
    const auto other = manifest_of(browsers[1]);
    const std::string other_text = R"({"name":"com.kestrineproject.helper","path":"/opt/another/orvane-helper","type":"stdio"})";
    test_support::write_text(other, other_text);
    const auto linked = manifest_of(browsers[2]);
    fs::remove(linked);
    fs::create_symlink(manifest_of(browsers[0]), linked);

    const auto removed = run({"--uninstall-nm-host"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.err, "");
    std::string expected = "Native messaging host manifest removed from:\n";
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        if (i != 1 && i != 2) expected += "  " + manifest_of(browsers[i]).string() + "\n";
    }
    const std::string left = "Left alone (not this program's):\n  " + other.string() + " (names /opt/another/orvane-helper)\n  " +
                             linked.string() + " (not a regular file)\n";
    EXPECT_EQ(removed.out, expected + left);
    EXPECT_EQ(test_support::read_text(other), other_text);
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_FALSE(fs::exists(manifest_of(browsers[0])));

    const auto again = run({"--uninstall-nm-host"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "No native messaging host manifest of this program was found.\n" + left);
}
