// Snap and Flatpak browsers on a fake system: their package tools are stand-ins on PATH that
// answer as `snap list` and `flatpak list`/`flatpak info --show-permissions` do, and the
// Flatpak folders live under the home folder as ~/.var/app/<id>.
#include "installer/installer.hpp"
#include "platform/sandboxed_browsers.hpp"

#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"
#include "shared/process.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string builtin_origin = "chrome-extension://mknpaeobhjcgldfimknpaeobhjcgldfi/";

class SandboxedBrowsers : public testing::Test {
protected:
    test_support::TempDir dir;
    fs::path home = dir.path() / "home";
    fs::path bin = dir.path() / "bin";

    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(bin);
        // Chrome may leave its sandbox (the user granted it org.freedesktop.Flatpak); Brave may not.
        tool("flatpak",
             "case \"$1\" in\n"
             "  list) printf 'com.google.Chrome\\ncom.brave.Browser\\norg.gnome.Calculator\\n' ;;\n"
             "  info) if [ \"$3\" = com.google.Chrome ]; then\n"
             "          printf '[Context]\\nshared=network;ipc;\\n\\n[Session Bus Policy]\\norg.freedesktop.Flatpak=talk\\n'\n"
             "        else\n"
             "          printf '[Context]\\nshared=network;\\n\\n[Session Bus Policy]\\norg.freedesktop.Notifications=talk\\n'\n"
             "        fi ;;\n"
             "  *) exit 1 ;;\n"
             "esac\n");
        tool("snap",
             "[ \"$1\" = list ] && [ \"$2\" = chromium ] && { printf 'Name Version Rev\\nchromium 120.0 2700\\n'; exit 0; }\nexit 1\n");
    }
    void tool(std::string_view name, std::string_view body) const {
        test_support::write_text(bin / name, fmt::format("#!/bin/bash\n{}", body));
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    [[nodiscard]] test_support::HelperRun run(std::vector<std::string> args) const {
        return test_support::run_helper(
            std::move(args), {},
            {.env_overrides = {"HOME=" + home.string(), "PATH=" + bin.string(), "TMPDIR=" + dir.path().string()},
             .env_removals = {"XDG_CONFIG_HOME"}});
    }
    [[nodiscard]] fs::path chrome_manifest() const {
        return home / ".var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts/com.kestrineproject.helper.json";
    }
    [[nodiscard]] fs::path chrome_launcher() const { return home / ".var/app/com.google.Chrome/data/orvane-helper/orvane-helper-host"; }
};

}  // namespace

TEST_F(SandboxedBrowsers, FoundWithTheirIdsFoldersAndPermission) {
    test_support::ScopedEnv path("PATH", bin.string());
    const auto found = platform::find_sandboxed_browsers(platform::Os::linux_desktop, home);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].label, "Chromium (snap)");
    EXPECT_EQ(found[0].kind, platform::Sandbox::snap);
    EXPECT_EQ(found[1].label, "Chrome (Flatpak)");
    EXPECT_EQ(found[1].app_id, "com.google.Chrome");
    EXPECT_EQ(found[1].manifest_folder, home / ".var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts");
    EXPECT_TRUE(found[1].host_reachable);
    EXPECT_EQ(found[2].label, "Brave (Flatpak)");
    EXPECT_EQ(found[2].manifest_folder, home / ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/NativeMessagingHosts");
    EXPECT_FALSE(found[2].host_reachable);
    // Not on macOS, and nothing without the package tools.
    EXPECT_TRUE(platform::find_sandboxed_browsers(platform::Os::macos, home).empty());
    test_support::ScopedEnv none("PATH", (dir.path() / "empty").string());
    EXPECT_TRUE(platform::find_sandboxed_browsers(platform::Os::linux_desktop, home).empty());
}

// The installer writes inside a Flatpak browser's own folder only where it may leave its
// sandbox, and says plainly what it cannot do for the others and for the snap.
TEST_F(SandboxedBrowsers, InstallerServesOnlyTheBrowsersThatCanReachTheHost) {
    const auto install = run({"--install-nm-host"});
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_THAT(install.out, HasSubstr("  " + chrome_manifest().string() + "\n"));
    EXPECT_THAT(install.out, Not(HasSubstr("com.brave.Browser/config")));
    EXPECT_FALSE(fs::exists(home / ".var/app/com.brave.Browser"));
    EXPECT_THAT(install.out, HasSubstr("Brave (Flatpak): its sandbox keeps it from starting programs outside it, so it cannot reach "
                                       "this helper. To allow it, run \"flatpak override --user --talk-name=org.freedesktop.Flatpak "
                                       "com.brave.Browser\", restart the browser and run \"orvane-helper --install-nm-host\" again.\n"));
    EXPECT_THAT(install.out, HasSubstr("Chromium (snap): a snap browser cannot start native messaging hosts"));

    const auto manifest = shared::parse_json(test_support::read_text(chrome_manifest())).value();
    EXPECT_EQ(manifest["path"], chrome_launcher().string());
    EXPECT_EQ(manifest["allowed_origins"], shared::Json::array({builtin_origin}));
    EXPECT_EQ(test_support::read_text(chrome_launcher()), installer::flatpak_launcher_text(fs::canonical(ORVANE_BINARY).string()));
    struct stat info {};
    ASSERT_EQ(::stat(chrome_launcher().c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);

    // The self-test: the Flatpak Chrome works, the others are told plainly, so the outcome fails.
    const auto check = run({"--check-nm-host"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("Chrome (Flatpak): working (through flatpak-spawn --host)\n"));
    EXPECT_THAT(check.out, HasSubstr("Brave (Flatpak): cannot start programs outside its sandbox (allow it: flatpak override --user "
                                     "--talk-name=org.freedesktop.Flatpak com.brave.Browser)\n"));
    EXPECT_THAT(check.out, HasSubstr("Chromium (snap): a snap browser cannot start native messaging hosts\n"));
}

// Inside the sandbox the launcher hands the browser's arguments and pipes to flatpak-spawn,
// which runs the helper outside: here a stand-in flatpak-spawn that runs it directly.
TEST_F(SandboxedBrowsers, TheLauncherReachesTheHelperThroughFlatpakSpawn) {
    ASSERT_EQ(run({"--install-nm-host"}).status, 0);
    tool("flatpak-spawn", "[ \"$1\" = --host ] && [ \"$2\" = --watch-bus ] || exit 9\nshift 2\nexec \"$@\"\n");
    test_support::ScopedEnv path("PATH", bin.string());
    const auto ping = test_support::frame(R"({"id":7,"method":"ping"})");
    const auto result = shared::run_process({chrome_launcher().string(), builtin_origin}, {.input = ping}).value();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto frames = test_support::split_frames(result.out);
    ASSERT_EQ(frames.size(), 1u);
    const auto reply = shared::parse_json(frames[0]).value();
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(reply["ok"], true);

    // A path with a quote in it survives the launcher's quoting.
    EXPECT_EQ(installer::flatpak_launcher_text("/opt/it's here/orvane-helper"),
              "#!/bin/sh\n"
              "# Started by a browser inside its Flatpak sandbox: run the helper outside it. --watch-bus ends\n"
              "# the helper when the browser's side goes away.\n"
              "exec flatpak-spawn --host --watch-bus '/opt/it'\\''s here/orvane-helper' \"$@\"\n");
}
