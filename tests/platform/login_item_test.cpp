#include "platform/login_item.hpp"

#include "shared/json/json.hpp"

#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using platform::Os;
using platform::StartAtLogin;
using test_support::ScopedEnv;

namespace fs = std::filesystem;

namespace {

/// A home, a config folder and a system config folder of our own.
class LoginItem : public testing::Test {
protected:
    test_support::TempDir dir;
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv system{"XDG_CONFIG_DIRS", (dir / "etc-xdg").string()};
    fs::path user_entry = dir / "config/autostart/com.kestrineproject.helper.desktop";
    fs::path system_entry = dir / "etc-xdg/autostart/com.kestrineproject.helper.desktop";
    fs::path agent = dir / "home/Library/LaunchAgents/com.kestrineproject.helper.plist";
    fs::path program = "/opt/Kestrine \"Mission\" $Control/orvane-helper";
};

}  // namespace

TEST_F(LoginItem, LinuxWithoutASystemEntryWritesAndRemovesTheUserEntry) {
    EXPECT_EQ(platform::login_item_path(Os::linux_desktop), user_entry);
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::off);

    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::on, program, Os::linux_desktop));
    EXPECT_EQ(test_support::read_text(user_entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestrine Mission Control\n"
              "Comment=Starts the helper's tray icon and sync API at login, without its window\n"
              "TryExec=/opt/Kestrine \"Mission\" $Control/orvane-helper\n"
              "Exec=\"/opt/Kestrine \\\\\"Mission\\\\\" \\\\$Control/orvane-helper\" --background\n"
              "Icon=com.kestrineproject.helper\n"
              "Terminal=false\n"
              "NoDisplay=true\n");
    EXPECT_EQ(fs::status(user_entry).permissions() & fs::perms::others_write, fs::perms::none);
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::on);

    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::off, program, Os::linux_desktop));
    EXPECT_FALSE(fs::exists(user_entry));
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::off);
    // Off twice is no error.
    EXPECT_TRUE(platform::set_start_at_login(StartAtLogin::off, program, Os::linux_desktop));
}

TEST_F(LoginItem, LinuxSwitchesThePackagesEntryOffWithAHiddenOverride) {
    test_support::write_text(system_entry, "[Desktop Entry]\nType=Application\nExec=orvane-helper --background\n");
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::on);

    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::off, program, Os::linux_desktop));
    EXPECT_EQ(test_support::read_text(user_entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestrine Mission Control\n"
              "Comment=Starts the helper's tray icon and sync API at login, without its window\n"
              "Hidden=true\n");
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::off);
    EXPECT_TRUE(fs::exists(system_entry));

    // On again: the override goes, and no copy of the package's entry stays behind to outlive it.
    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::on, program, Os::linux_desktop));
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::on);
    EXPECT_FALSE(fs::exists(user_entry));

    // A user entry disabled the GNOME way also reads as off.
    test_support::write_text(user_entry, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(platform::start_at_login(Os::linux_desktop), StartAtLogin::off);
}

TEST_F(LoginItem, MacosWritesALaunchAgent) {
    EXPECT_EQ(platform::login_item_path(Os::macos), agent);
    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::on, "/Applications/A & B <x>.app/Contents/MacOS/orvane-helper", Os::macos));
    EXPECT_EQ(test_support::read_text(agent),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key>\n"
              "  <string>com.kestrineproject.helper</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array>\n"
              "    <string>/Applications/A &amp; B &lt;x&gt;.app/Contents/MacOS/orvane-helper</string>\n"
              "    <string>--background</string>\n"
              "  </array>\n"
              "  <key>RunAtLoad</key>\n"
              "  <true/>\n"
              "  <key>ProcessType</key>\n"
              "  <string>Interactive</string>\n"
              "</dict>\n"
              "</plist>\n");
    EXPECT_EQ(platform::start_at_login(Os::macos), StartAtLogin::on);
    ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::off, program, Os::macos));
    EXPECT_FALSE(fs::exists(agent));
    EXPECT_EQ(platform::start_at_login(Os::macos), StartAtLogin::off);
}

TEST_F(LoginItem, AFolderInTheWayIsAnErrorNamingIt) {
    test_support::write_text(dir / "config/autostart", "a file where the folder belongs");
    const auto done = platform::set_start_at_login(StartAtLogin::on, program, Os::linux_desktop);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error(), testing::StartsWith("create " + (dir / "config/autostart").string() + ": "));
}

namespace {

/// The command a desktop reads from an entry, as GLib reads it: the Exec value as a string
/// (GKeyFile), then "%%" as the field code for "%", then the arguments split as a shell does
/// (GIO's own reader does the same, but refuses an entry whose program does not exist).
std::vector<std::string> command_glib_reads(const fs::path& entry) {
    const auto run = test_support::run_program({"/usr/bin/python3", "-c",
                                                "import json, sys, gi\n"
                                                "from gi.repository import GLib\n"
                                                "entry = GLib.KeyFile()\n"
                                                "entry.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                                                "command = entry.get_string('Desktop Entry', 'Exec')\n"
                                                "ok, argv = GLib.shell_parse_argv(command.replace('%%', '%'))\n"
                                                "print(json.dumps(argv))\n",
                                                entry.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto argv = shared::parse_json(run.out);
    if (!argv || !argv->is_array()) return {};
    return argv->get<std::vector<std::string>>();
}

}  // namespace

TEST_F(LoginItem, LinuxEntryStartsExactlyTheProgramWhateverItsPathHolds) {
    const std::vector<std::string> paths{
        "/opt/Kestrine \"Mission\" $Control/orvane-helper",
        "/opt/back\\slash/and \\$dollar/orvane-helper",
        "/opt/`tick`/100%/%f/orvane-helper",
        "/opt/line\nExec=/tmp/evil\n/orvane-helper",
        "/opt/tab\tand\rreturn/orvane-helper",
        "/opt/\u00e9t\u00e9 \u6f22\u5b57/orvane-helper",
    };
    for (const auto& path : paths) {
        ASSERT_TRUE(platform::set_start_at_login(StartAtLogin::on, path, Os::linux_desktop)) << path;
        const auto text = test_support::read_text(user_entry);
        std::size_t exec_lines = 0;
        for (std::size_t at = text.find("\nExec="); at != std::string::npos; at = text.find("\nExec=", at + 1)) ++exec_lines;
        EXPECT_EQ(exec_lines, 1u) << text;
        EXPECT_EQ(command_glib_reads(user_entry), (std::vector<std::string>{path, "--background"})) << text;
    }
}

TEST_F(LoginItem, LinuxRefusesAPathNoEntryCanHold) {
    const struct {
        std::string path, why;
    } cases[] = {
        {"/opt/bell\x07/orvane-helper", "it holds a control character"},
        {"/opt/del\x7f/orvane-helper", "it holds a control character"},
        {"/opt/latin1-\xe9t\xe9/orvane-helper", "it is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        const auto done = platform::set_start_at_login(StartAtLogin::on, c.path, Os::linux_desktop);
        ASSERT_FALSE(done) << c.path;
        EXPECT_THAT(done.error(), testing::StartsWith("cannot start /opt/")) << done.error();
        EXPECT_THAT(done.error(), testing::EndsWith(": " + c.why));
        EXPECT_FALSE(fs::exists(user_entry));
    }
}
