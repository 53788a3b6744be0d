#include "installer/installer.hpp"
#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"

#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json.hpp"

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {
const std::string builtin = "chrome-extension://mknpaeobhjcgldfimknpaeobhjcgldfi/";
}

TEST(Origins, BuiltInFirstAndBlankOrRepeatedIdsCollapse) {
    struct Case {
        std::optional<std::string> id;
        std::vector<std::string> origins;
    } cases[] = {
        {std::nullopt, {builtin}},
        {"   ", {builtin}},
        {"mknpaeobhjcgldfimknpaeobhjcgldfi", {builtin}},
        {"  mknpaeobhjcgldfimknpaeobhjcgldfi ", {builtin}},
        {" abcdefghijklmnopabcdefghijklmnop\t", {builtin, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::allowed_origins(c.id), c.origins);
}

TEST(Manifest, ExactBytes) {
    const auto text = installer::manifest_text("/opt/Kestrine Mission Control/orvane-helper", {builtin, "chrome-extension://x/"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"allowed_origins\": [\n"
              "    \"chrome-extension://mknpaeobhjcgldfimknpaeobhjcgldfi/\",\n"
              "    \"chrome-extension://x/\"\n"
              "  ],\n"
              "  \"description\": \"Kestrine Mission Control \xe2\x80\x94 local-power bridge for the Orvane New Tab extension\",\n"
              "  \"name\": \"com.kestrineproject.helper\",\n"
              "  \"path\": \"/opt/Kestrine Mission Control/orvane-helper\",\n"
              "  \"type\": \"stdio\"\n"
              "}");
}

TEST(BrowserTables, BothSidesInTheirOrder) {
    std::vector<std::string> mac, linux_side;
    for (const auto& b : platform::browser_folders(platform::Os::macos)) mac.push_back(fmt::format("{}={}", b.label, b.folder));
    for (const auto& b : platform::browser_folders(platform::Os::linux_desktop)) linux_side.push_back(fmt::format("{}={}", b.label, b.folder));
    EXPECT_THAT(mac, ElementsAre("Chrome=Google/Chrome/NativeMessagingHosts", "Edge=Microsoft Edge/NativeMessagingHosts",
                                 "Brave=BraveSoftware/Brave-Browser/NativeMessagingHosts", "Arc=Arc/User Data/NativeMessagingHosts"));
    EXPECT_THAT(linux_side, ElementsAre("Chrome=google-chrome/NativeMessagingHosts", "Chromium=chromium/NativeMessagingHosts",
                                        "Edge=microsoft-edge/NativeMessagingHosts",
                                        "Brave=BraveSoftware/Brave-Browser/NativeMessagingHosts"));
    EXPECT_EQ(platform::browser_base_folder(platform::Os::macos), "Library/Application Support");
    EXPECT_EQ(platform::browser_base_folder(platform::Os::linux_desktop), ".config");
}

class InstallerRun : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::HelperRun install(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--install-nm-host"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test_support::run_helper(args, {}, {.env_overrides = {"HOME=" + home.path().string()}});
    }
};

TEST_F(InstallerRun, WritesEveryBrowserAndPrintsTheNextSteps) {
    const auto run = install({"abcdefghijklmnopabcdefghijklmnop", "ignored"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::string expected = "Native messaging host manifest installed at:\n";
    std::string first_manifest;
    for (const auto& b : platform::browser_folders(platform::native_os)) {
        const auto file = home.path() / platform::browser_base_folder(platform::native_os) / b.folder / "com.kestrineproject.helper.json";
        expected += "  " + file.string() + "\n";
        const auto text = test_support::read_text(file);
        if (first_manifest.empty()) first_manifest = text;
        EXPECT_EQ(text, first_manifest);
    }
    expected += "\nNext: load the Orvane New Tab extension in your browser,\nthen open a new tab. The helper should appear online.\n";
    EXPECT_EQ(run.out, expected);
    const auto manifest = shared::parse_json(first_manifest).value();
    EXPECT_EQ(manifest["path"], std::filesystem::canonical(ORVANE_BINARY).string());
    EXPECT_EQ(manifest["allowed_origins"].size(), 2u);
    // Running it again rewrites identical bytes.
    EXPECT_EQ(install({"abcdefghijklmnopabcdefghijklmnop"}).status, 0);
    const auto& b0 = platform::browser_folders(platform::native_os)[0];
    EXPECT_EQ(test_support::read_text(home.path() / platform::browser_base_folder(platform::native_os) / b0.folder /
                                      "com.kestrineproject.helper.json"),
              first_manifest);
}

TEST_F(InstallerRun, AFolderThatIsAFileSkipsOnlyThatBrowser) {
    const auto& browsers = platform::browser_folders(platform::native_os);
    const auto blocked = home.path() / platform::browser_base_folder(platform::native_os) / browsers[1].folder;
    test_support::write_text(blocked, "not a folder");
    const auto run = install();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr(fmt::format("[orvane-helper] {} dir create failed ({}): ", browsers[1].label, blocked.string())));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(browsers.size() - 1 + 4));
}

TEST_F(InstallerRun, NoWritableFolderFailsWithStatusOne) {
    test_support::write_text(home.path() / platform::browser_base_folder(platform::native_os), "file");
    const auto run = install();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, testing::EndsWith("Install failed: no browser manifest directories could be written\n"));
}

TEST(InstallerEnvironment, MissingHomeFails) {
    const auto run = test_support::run_helper({"--install-nm-host"}, {}, {.env_removals = {"HOME"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Install failed: HOME environment variable not set\n");
}

TEST(InstallerEnvironment, EmptyHomeWritesRelativeToTheWorkingFolder) {
    test_support::TempDir cwd;
    const auto run = test_support::run_helper({"--install-nm-host"}, {}, {.env_overrides = {"HOME="}, .cwd = cwd.path()});
    EXPECT_EQ(run.status, 0);
    const auto& b0 = platform::browser_folders(platform::native_os)[0];
    EXPECT_TRUE(std::filesystem::exists(cwd.path() / platform::browser_base_folder(platform::native_os) / b0.folder /
                                        "com.kestrineproject.helper.json"));
}
