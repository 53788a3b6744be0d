#include "installer/survey.hpp"

#include "platform/paths.hpp"

#include "support/fake_home.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string manifest_naming(const std::string& path) {
    return fmt::format(R"({{"allowed_origins": [], "description": "", "name": "com.kestrineproject.helper", )"
                       R"("path": "{}", "type": "stdio"}})",
                       path);
}

}  // namespace

// What the status window lists: per browser, whose program its manifest names and whether
// that program is still there; browsers without a manifest are not listed.
TEST(ManifestSurvey, SaysWhoseEachManifestIsAndWhetherItsProgramIsThere) {
    test_support::FakeHome home;
    test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    test_support::ScopedEnv path("PATH", home.outside("no-programs").string());
    const auto self = platform::executable_path().value();
    const auto file = [&](std::string_view folder) {
        return home / fmt::format(".config/{}/NativeMessagingHosts/com.kestrineproject.helper.json", folder);
    };
    test_support::write_text(file("google-chrome"), manifest_naming(self.string()));
    test_support::write_text(file("chromium"), manifest_naming("/bin/sh"));
    test_support::write_text(file("microsoft-edge"), manifest_naming("/gone/orvane-helper"));
    fs::create_directories(file("BraveSoftware/Brave-Browser"));
    // A package's manifest, system-wide, reached through a link to its folder as Chrome's is.
    const auto system = home.outside("etc");
    test_support::write_text(system / "chromium/com.kestrineproject.helper.json", manifest_naming("/usr/bin/orvane-helper"));
    fs::create_directories(system / "opt");
    fs::create_directory_symlink(system / "chromium", system / "opt/chrome");
    const std::string chromium_dir = (system / "chromium").string(), chrome_dir = (system / "opt/chrome").string(),
                      edge_dir = (system / "opt/edge").string();
    const installer::SystemFolder system_folders[] = {{"Chrome", chrome_dir}, {"Chromium", chromium_dir}, {"Edge", edge_dir}};

    const auto found = installer::find_native_messaging_hosts(platform::Os::linux_desktop, system_folders);
    struct Row {
        std::string browser;
        installer::Owner owner;
        std::string detail;
        bool exists;
    };
    const std::vector<Row> expected = {
        {"Chrome", installer::Owner::this_program, self.string(), true},
        {"Chromium", installer::Owner::another_program, "/bin/sh", true},
        {"Edge", installer::Owner::another_program, "/gone/orvane-helper", false},
        {"Brave", installer::Owner::unreadable, "not a regular file", false},
        {"Chrome (system-wide)", installer::Owner::another_program, "/usr/bin/orvane-helper", fs::exists("/usr/bin/orvane-helper")},
        {"Chromium (system-wide)", installer::Owner::another_program, "/usr/bin/orvane-helper", fs::exists("/usr/bin/orvane-helper")},
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].browser);
        EXPECT_EQ(found[i].browser, expected[i].browser);
        EXPECT_EQ(found[i].verdict.owner, expected[i].owner);
        EXPECT_EQ(found[i].verdict.detail, expected[i].detail);
        EXPECT_EQ(found[i].target_exists, expected[i].exists);
    }

    // Nothing set up: nothing listed.
    test_support::FakeHome empty;
    EXPECT_TRUE(installer::find_native_messaging_hosts(platform::Os::linux_desktop, {}).empty());
}

// The package installs each system-wide manifest as a link to its one copy under /usr/share:
// read as the browser reads it, that is a manifest set up for the packaged program, and a
// browser that is not installed is told apart from one that is.
TEST(ManifestSurvey, PackageLinksAreReadAndMissingBrowsersAreToldApart) {
    test_support::FakeHome home;
    test_support::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    const auto bin = home.outside("bin");
    fs::create_directories(bin);
    test_support::write_text(bin / "google-chrome-beta", "#!/bin/sh\n");
    fs::permissions(bin / "google-chrome-beta", fs::perms::owner_all);
    test_support::ScopedEnv path("PATH", bin.string());
    const auto self = platform::executable_path().value();

    const auto shipped = home.outside("usr/share/orvane-helper/native-messaging-hosts/com.kestrineproject.helper.json");
    test_support::write_text(shipped, manifest_naming(self.string()));
    const auto system = home.outside("etc");
    for (const auto* folder : {"opt/chrome", "opt/edge", "chromium"}) {
        fs::create_directories(system / folder);
        fs::create_symlink(shipped, system / folder / "com.kestrineproject.helper.json");
    }
    test_support::write_text(home / ".config/vivaldi/NativeMessagingHosts/com.kestrineproject.helper.json", manifest_naming(self.string()));
    test_support::write_text(home / ".config/google-chrome-beta/NativeMessagingHosts/com.kestrineproject.helper.json",
                             manifest_naming(self.string()));
    const std::string chrome_dir = (system / "opt/chrome").string(), chromium_dir = (system / "chromium").string(),
                      edge_dir = (system / "opt/edge").string();
    const installer::SystemFolder system_folders[] = {{"Chrome", chrome_dir}, {"Chromium", chromium_dir}, {"Edge", edge_dir}};

    std::vector<std::string> lines;
    for (const auto& found : installer::find_native_messaging_hosts(platform::Os::linux_desktop, system_folders)) {
        lines.push_back(installer::status_line(found));
    }
    EXPECT_THAT(lines, testing::ElementsAre("Chrome Beta: set up for this copy", "Vivaldi: manifest ready, browser not found",
                                            // Chrome's beta channel reads Chrome's system-wide folder.
                                            "Chrome (system-wide): set up for this copy",
                                            "Chromium (system-wide): manifest ready, browser not found",
                                            "Edge (system-wide): manifest ready, browser not found"));
}
