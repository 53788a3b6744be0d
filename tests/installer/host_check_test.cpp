// The self-test as a user runs it: the real program, real manifests in a home folder, and
// browsers "installed" by their commands on PATH.
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

const std::string builtin_origin = "chrome-extension://mknpaeobhjcgldfimknpaeobhjcgldfi/";

class HostCheck : public testing::Test {
protected:
    test_support::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(bin);
    }
    void install_browser(std::string_view command) const {
        test_support::write_text(bin / command, "#!/bin/sh\n");
        fs::permissions(bin / command, fs::perms::owner_all);
    }
    [[nodiscard]] fs::path manifest(std::string_view folder) const {
        return home / ".config" / folder / "NativeMessagingHosts/com.kestrineproject.helper.json";
    }
    void write_manifest(std::string_view folder, const std::string& path, const std::string& origin = builtin_origin) const {
        test_support::write_text(manifest(folder),
                                 fmt::format(R"({{"allowed_origins": ["{}"], "description": "", "name": "com.kestrineproject.helper", )"
                                             R"("path": "{}", "type": "stdio"}})",
                                             origin, path));
    }
    [[nodiscard]] test_support::HelperRun run(std::vector<std::string> args) const {
        return test_support::run_helper(std::move(args), {},
                                        {.env_overrides = {"HOME=" + home.string(), "PATH=" + bin.string(), "TMPDIR=" + dir.path().string(),
                                                           "ORVANE_CHECK_MARKER=set by the test"},
                                         .env_removals = {"XDG_CONFIG_HOME"}});
    }
};

}  // namespace

// One manifest that works, one naming a program that is not there, one that does not allow
// the extension: one line each, and a failure status because installed browsers do not work.
TEST_F(HostCheck, SaysPerBrowserWhetherTheHostAnswersAndWhyNot) {
    for (const auto* command : {"google-chrome", "chromium", "microsoft-edge", "vivaldi"}) install_browser(command);
    const auto binary = fs::canonical(ORVANE_BINARY).string();
    ASSERT_EQ(run({"--install-nm-host"}).status, 0);  // every browser's manifest names this program
    write_manifest("chromium", "/nonexistent/orvane-helper");
    write_manifest("microsoft-edge", binary, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
    fs::remove(manifest("vivaldi"));

    const auto check = run({"--check-nm-host"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(check.err, "");
    EXPECT_THAT(check.out, HasSubstr("Chrome: working\n"));
    EXPECT_THAT(check.out, HasSubstr("Chromium: path missing or not executable: /nonexistent/orvane-helper\n"));
    EXPECT_THAT(check.out, HasSubstr(fmt::format("Edge: origin not allowed: {} is not in the allowed_origins of {}\n", builtin_origin,
                                                 manifest("microsoft-edge").string())));
    EXPECT_THAT(check.out, HasSubstr("Vivaldi: no manifest (run orvane-helper --install-nm-host)\n"));
    // A browser that is not installed is still checked, but does not decide the outcome.
    EXPECT_THAT(check.out, HasSubstr("Brave: working (browser not installed)\n"));

    // Mended, every installed browser works: status 0.
    ASSERT_EQ(run({"--install-nm-host"}).status, 0);
    const auto again = run({"--check-nm-host"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_THAT(again.out, HasSubstr("Edge: working\n"));
    EXPECT_THAT(again.out, HasSubstr("Vivaldi: working\n"));
}

// The host is started as a browser starts it: the manifest's path, the origin as argument, the
// program's folder as working folder, and none of this process's own variables.
TEST_F(HostCheck, StartsTheHostTheWayABrowserDoes) {
    install_browser("google-chrome");
    const auto host_dir = dir.path() / "host";
    fs::create_directories(host_dir);
    const auto record = dir.path() / "started.txt";
    const auto wrapper = host_dir / "recording-host";
    test_support::write_text(
        wrapper,
        fmt::format("#!/bin/bash\n"
                    "printf 'argv=%s\\ncwd=%s\\nmarker=%s\\nhome=%s\\n' \"$*\" \"$PWD\" \"$ORVANE_CHECK_MARKER\" \"$HOME\" > '{}'\n"
                    "exec '{}' \"$@\"\n",
                    record.string(), fs::canonical(ORVANE_BINARY).string()));
    fs::permissions(wrapper, fs::perms::owner_all);
    write_manifest("google-chrome", wrapper.string());

    const auto check = run({"--check-nm-host"});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_THAT(check.out, HasSubstr("Chrome: working\n"));
    EXPECT_EQ(test_support::read_text(record),
              fmt::format("argv={}\ncwd={}\nmarker=\nhome={}\n", builtin_origin, host_dir.string(), home.string()));
}

// A host that never answers is reported, not waited for without end.
TEST_F(HostCheck, AHostThatNeverAnswersIsReported) {
    install_browser("google-chrome");
    const auto silent = dir.path() / "silent-host";
    test_support::write_text(silent, "#!/bin/sh\nexec /bin/sleep 600\n");
    fs::permissions(silent, fs::perms::owner_all);
    write_manifest("google-chrome", silent.string());
    const auto started = std::chrono::steady_clock::now();
    const auto check = run({"--check-nm-host"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr(fmt::format("Chrome: no answer from {} within 5 s\n", silent.string())));
}

// A profile started with --user-data-dir reads manifests only from its own folder: the
// installer writes there alone, and the report names that one file.
TEST_F(HostCheck, UserDataDirWritesOnlyIntoTheProfile) {
    const auto profile = dir.path() / "profile";
    for (const auto& args :
         {std::vector<std::string>{"--install-nm-host", "--user-data-dir", profile.string()},
          std::vector<std::string>{"--install-nm-host", "abcdefghijklmnopabcdefghijklmnop", "--user-data-dir=" + profile.string()}}) {
        fs::remove_all(profile);
        const auto install = run(args);
        EXPECT_EQ(install.status, 0) << install.err;
        const auto file = profile / "NativeMessagingHosts/com.kestrineproject.helper.json";
        EXPECT_EQ(install.out, fmt::format("Native messaging host manifest installed at:\n  {}\n\n"
                                           "Next: load the Orvane New Tab extension in your browser,\n"
                                           "then open a new tab. The helper should appear online.\n",
                                           file.string()));
        EXPECT_TRUE(fs::exists(file));
        EXPECT_FALSE(fs::exists(home / ".config"));
    }
    EXPECT_THAT(test_support::read_text(profile / "NativeMessagingHosts/com.kestrineproject.helper.json"),
                HasSubstr("chrome-extension://abcdefghijklmnopabcdefghijklmnop/"));
    const auto empty = run({"--install-nm-host", "--user-data-dir="});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Install failed: --user-data-dir needs the profile folder\n");
}
