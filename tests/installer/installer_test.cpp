#include "installer/installer.hpp"
#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"

#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"
#include "shared/text.hpp"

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
    for (const auto& c : cases) EXPECT_EQ(installer::allowed_origins(c.id).value(), c.origins);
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

// Every folder is the one the browser's maker documents; the four rows the product always
// served come first, unchanged, on each side.
TEST(BrowserTables, BothSidesInTheirOrder) {
    std::vector<std::string> mac, linux_side;
    for (const auto& b : platform::browser_folders(platform::Os::macos)) mac.push_back(fmt::format("{}={}", b.label, b.folder));
    for (const auto& b : platform::browser_folders(platform::Os::linux_desktop))
        linux_side.push_back(fmt::format("{}={}", b.label, b.folder));
    EXPECT_THAT(mac, ElementsAre("Chrome=Google/Chrome/NativeMessagingHosts", "Edge=Microsoft Edge/NativeMessagingHosts",
                                 "Brave=BraveSoftware/Brave-Browser/NativeMessagingHosts", "Arc=Arc/User Data/NativeMessagingHosts",
                                 "Chrome Beta=Google/Chrome Beta/NativeMessagingHosts", "Chrome Dev=Google/Chrome Dev/NativeMessagingHosts",
                                 "Chrome Canary=Google/Chrome Canary/NativeMessagingHosts", "Chromium=Chromium/NativeMessagingHosts",
                                 "Vivaldi=Vivaldi/NativeMessagingHosts"));
    EXPECT_THAT(
        linux_side,
        ElementsAre("Chrome=google-chrome/NativeMessagingHosts", "Chromium=chromium/NativeMessagingHosts",
                    "Edge=microsoft-edge/NativeMessagingHosts", "Brave=BraveSoftware/Brave-Browser/NativeMessagingHosts",
                    "Chrome Beta=google-chrome-beta/NativeMessagingHosts", "Chrome Dev=google-chrome-unstable/NativeMessagingHosts",
                    "Edge Beta=microsoft-edge-beta/NativeMessagingHosts", "Edge Dev=microsoft-edge-dev/NativeMessagingHosts",
                    "Brave Beta=BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts",
                    "Brave Nightly=BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts", "Vivaldi=vivaldi/NativeMessagingHosts"));
    EXPECT_EQ(platform::browser_base_folder(platform::Os::macos), "Library/Application Support");
    EXPECT_EQ(platform::browser_base_folder(platform::Os::linux_desktop), ".config");
    EXPECT_EQ(platform::user_data_dir_folder("/p/profile"), std::filesystem::path("/p/profile/NativeMessagingHosts"));
}

// A browser counts as installed by its own program: on Linux a command on PATH, on macOS its
// application bundle in /Applications or ~/Applications.
TEST(BrowserTables, InstalledBrowsersAreFoundByTheirPrograms) {
    test_support::TempDir dir;
    const auto bin = dir.path() / "bin";
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home / "Applications/Google Chrome Canary.app");
    std::filesystem::create_directories(home / "Applications/Vivaldi.txt");
    for (const auto* name : {"google-chrome-beta", "brave-browser-nightly", "vivaldi-stable"}) {
        test_support::write_text(bin / name, "#!/bin/sh\n");
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    test_support::write_text(bin / "microsoft-edge-dev", "not executable");
    test_support::ScopedEnv path("PATH", bin.string() + "::/nonexistent");
    struct Case {
        platform::Os os;
        std::string_view label;
        bool installed;
    } cases[] = {
        {platform::Os::linux_desktop, "Chrome Beta", true},
        {platform::Os::linux_desktop, "Brave Nightly", true},
        {platform::Os::linux_desktop, "Vivaldi", true},
        {platform::Os::linux_desktop, "Edge Dev", false},
        {platform::Os::linux_desktop, "Chrome", false},
        {platform::Os::macos, "Chrome Canary", true},
        {platform::Os::macos, "Vivaldi", false},
        {platform::Os::macos, "Chromium", std::filesystem::exists("/Applications/Chromium.app")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto browsers = platform::browser_folders(c.os);
        const auto row = std::ranges::find(browsers, c.label, &platform::BrowserFolder::label);
        ASSERT_NE(row, browsers.end());
        EXPECT_EQ(platform::browser_installed(c.os, *row, home), c.installed);
    }
}

class InstallerRun : public testing::Test {
protected:
    InstallerRun() { std::filesystem::create_symlink("/bin/rm", tools.path() / "rm"); }
    test_support::TempDir home;
    test_support::TempDir tools;  ///< the only programs on PATH: no browser's among them
    test_support::HelperRun install(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--install-nm-host"};
        args.insert(args.end(), extra.begin(), extra.end());
        return test_support::run_helper(args, {}, environment());
    }
    [[nodiscard]] shared::ChildProcess::Options environment() const {
        // No browser's program on PATH: none is installed, whatever this machine has.
        return {.env_overrides = {"HOME=" + home.path().string(), "PATH=" + tools.path().string()}, .env_removals = {"XDG_CONFIG_HOME"}};
    }
    [[nodiscard]] std::filesystem::path manifest_of(const platform::BrowserFolder& browser) const {
        return home.path() / platform::browser_base_folder(platform::native_os) / browser.folder / "com.kestrineproject.helper.json";
    }
    /// Every file under the home folder, so that a refused run can be shown to have written nothing.
    [[nodiscard]] std::vector<std::string> files_in_home() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (!entry.is_directory()) found.push_back(entry.path().lexically_relative(home.path()).string());
        }
        return found;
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
    // Then which browsers are there to read them, and how to check them.
    expected +=
        "\nNone of these browsers was found on this computer; the manifests are ready for when one is installed.\n"
        "Check them with: orvane-helper --check-nm-host\n";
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
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(browsers.size() - 1 + 4 + 3));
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

TEST_F(InstallerRun, TextThatIsNotAnExtensionIdIsRefusedAndNothingIsWritten) {
    const std::string cases[] = {
        "*",
        "a\"b",
        "abc/../x",
        "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
        "abcdefghijklmnopabcdefghijklmno",    // 31 letters
        "abcdefghijklmnopabcdefghijklmnopa",  // 33 letters
        "abcdefghijklmnopabcdefghijklmnoq",   // q is not a letter of an id
        "abcdefghijklmnop abcdefghijklmnop",
        "\xff\xfe",
    };
    for (const auto& id : cases) {
        const auto run = install({id});
        EXPECT_EQ(run.status, 1) << id;
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.err, "Install failed: the extension id must be 32 letters from a to p, as the browser shows it\n") << id;
        EXPECT_THAT(files_in_home(), testing::IsEmpty()) << id;
    }
}

TEST_F(InstallerRun, ALinkAtTheManifestPathIsReplacedAndItsTargetLeftAlone) {
    const auto& browser = platform::browser_folders(platform::native_os)[0];
    const auto manifest = manifest_of(browser);
    const auto bashrc = home.path() / ".bashrc";
    test_support::write_text(bashrc, "export PATH=$HOME/bin:$PATH\n");
    std::filesystem::create_directories(manifest.parent_path());
    std::filesystem::create_symlink(bashrc, manifest);

    const auto run = install();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test_support::read_text(bashrc), "export PATH=$HOME/bin:$PATH\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(manifest)));
    EXPECT_EQ(shared::parse_json(test_support::read_text(manifest)).value()["name"], "com.kestrineproject.helper");
    // Only the manifest is left in its folder: no temporary sibling.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(manifest.parent_path())) names.push_back(entry.path().filename());
    EXPECT_THAT(names, ElementsAre("com.kestrineproject.helper.json"));
}

TEST_F(InstallerRun, AProgramPathNoManifestCanNameIsAnError) {
    // A copy of the program in a folder whose name is not UTF-8, and a copy deleted while it
    // runs (started through its open descriptor, so the system reports "… (deleted)").
    const auto odd_folder = home.path() / "bin-\xff\xfe";
    std::filesystem::create_directories(odd_folder);
    std::filesystem::copy_file(ORVANE_BINARY, odd_folder / "orvane-helper");
    const auto doomed = home.path() / "doomed" / "orvane-helper";
    std::filesystem::create_directories(doomed.parent_path());
    std::filesystem::copy_file(ORVANE_BINARY, doomed);
    struct Case {
        std::vector<std::string> argv;
        std::string error;
    } cases[] = {
        {{(odd_folder / "orvane-helper").string(), "--install-nm-host"},
         "Install failed: the program's path is not valid UTF-8, so no manifest can name it exactly: " +
             shared::utf8_lossy((odd_folder / "orvane-helper").string()) +
             "; move the program to a folder whose name is valid UTF-8 and run the installer again\n"},
        {{"/bin/sh", "-c", "exec 3<\"$0\" && rm \"$0\" && exec /proc/self/fd/3 --install-nm-host", doomed.string()},
         "Install failed: this program's file is no longer at " + doomed.string() +
             " (deleted) (it was moved, deleted or replaced while running); run the installer again from the program's "
             "current file\n"},
    };
    for (const auto& c : cases) {
        const auto run = test_support::run_program(c.argv, environment());
        EXPECT_EQ(run.status, 1) << c.argv[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.error);
        EXPECT_FALSE(std::filesystem::exists(home.path() / platform::browser_base_folder(platform::native_os)));
    }
}

TEST_F(InstallerRun, TheBrowsersConfigFolderFollowsXdgConfigHome) {
    if (platform::native_os != platform::Os::linux_desktop) GTEST_SKIP() << "a Linux folder rule";
    const auto config = home.path() / "elsewhere" / "config";
    auto options = environment();
    options.env_removals.clear();
    options.env_overrides.push_back("XDG_CONFIG_HOME=" + config.string());
    const auto run = test_support::run_helper({"--install-nm-host"}, {}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& b : platform::browser_folders(platform::native_os)) {
        EXPECT_TRUE(std::filesystem::is_regular_file(config / b.folder / "com.kestrineproject.helper.json")) << b.label;
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
}
