// The macOS side of the application methods, against stand-ins for open, mdfind, defaults and sips.
#include "platform/apps.hpp"

#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::Os;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
namespace fs = std::filesystem;

TEST(MacAppNames, ListsExactlyTheDotAppEntriesOnceInByteOrder) {
    test_support::TempDir dir;
    fs::create_directories(dir / "one/Safari.app/Contents");
    test_support::write_text(dir / "one/Notes.app", "a file counts too");
    fs::create_symlink(dir / "nowhere", dir / "one/Link.app");
    test_support::write_text(dir / "one/Loud.APP", "");
    fs::create_directories(dir / "one/Archive.app.zip");
    fs::create_directories(dir / "one/Folder/Inner.app");    // no recursion
    test_support::write_text(dir / "one/\xff\xfe.app", "");  // not UTF-8
    test_support::write_text(dir / "one/.app", "");
    fs::create_directories(dir / "one/Zed.app");
    fs::create_directories(dir / "two/Zed.app");
    fs::create_directories(dir / "two/apple.app");
    fs::create_directories(dir / "two/My.Tool.app");

    const auto names = platform::app_bundle_names({dir / "one", dir / "missing", dir / "two"});
    EXPECT_THAT(names, ElementsAre("Link", "My.Tool", "Notes", "Safari", "Zed", "apple"));
}

TEST(MacAppNames, FoldersIncludeTheHomeFolderOnlyWhenItIsUsable) {
    const std::vector<fs::path> system{"/Applications", "/Applications/Utilities", "/System/Applications"};
    {
        test_support::ScopedEnv home("HOME", "/Users/me");
        auto expected = system;
        expected.emplace_back("/Users/me/Applications");
        EXPECT_EQ(platform::mac_app_folders(), expected);
    }
    for (const std::optional<std::string>& home_value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/Users/\xff")}) {
        test_support::ScopedEnv home("HOME", home_value);
        EXPECT_EQ(platform::mac_app_folders(), system);
    }
}

TEST(MacAppNames, InstalledAppsReadTheHomeApplicationsFolder) {
    test_support::TempDir home;
    fs::create_directories(home / "Applications/Private Tool.app");
    test_support::ScopedEnv env("HOME", home.path().string());
    EXPECT_THAT(platform::installed_app_names(Os::macos), testing::Contains("Private Tool"));
}

TEST(MacLaunch, BundleIdentifiersAndNamesPickTheFlagAndKeepTheTargetAsGiven) {
    test_support::StandInTools tools;
    tools.add("open", "echo \"$$\" >> \"$(dirname \"$0\")/open.pids\"");
    std::vector<pid_t> pids;
    for (const std::string target : {"com.apple.Safari", " Safari ", "Script Editor", "."}) {
        const auto pid = platform::launch_app(target, Os::macos);
        ASSERT_TRUE(pid) << pid.error();
        int status = 0;
        ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
        pids.push_back(*pid);
    }
    EXPECT_THAT(tools.calls("open"), ElementsAre(ElementsAre("-b", "com.apple.Safari"), ElementsAre("-a", " Safari "),
                                                 ElementsAre("-a", "Script Editor"), ElementsAre("-b", ".")));
    std::string expected_pids;
    for (const auto pid : pids) expected_pids += std::to_string(pid) + "\n";
    EXPECT_EQ(test_support::read_text(tools.dir() / "open.pids"), expected_pids);
}

TEST(MacLaunch, MissingOpenIsTheSystemsDescription) {
    test_support::StandInTools tools;
    test_support::ScopedEnv path("PATH", tools.dir().string());
    const auto pid = platform::launch_app("Safari", Os::macos);
    ASSERT_FALSE(pid);
    EXPECT_THAT(pid.error(), Not(IsEmpty()));
}

TEST(MdfindQuery, DropsApostrophesAndPicksTheAttributeByTheDot) {
    EXPECT_EQ(platform::mdfind_query("com.apple.Safari"), "kMDItemCFBundleIdentifier == 'com.apple.Safari'");
    EXPECT_EQ(platform::mdfind_query("Safari"), "kMDItemKind == 'Application' && kMDItemDisplayName == 'Safari'");
    EXPECT_EQ(platform::mdfind_query("Bob's' App"), "kMDItemKind == 'Application' && kMDItemDisplayName == 'Bobs App'");
    EXPECT_EQ(platform::mdfind_query("it's.v2"), "kMDItemCFBundleIdentifier == 'its.v2'");
    EXPECT_EQ(platform::mdfind_query(" A "), "kMDItemKind == 'Application' && kMDItemDisplayName == ' A '");
}

namespace {

/// A bundle on disk, the four tools stood in, and the temporary folder pointed at a fresh one.
class MacIcon : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(resources);
        fs::create_symlink(dir / "Apps", dir / "Linked");
        tools.add("sips", "printf 'PNG-BYTES' > \"${@: -1}\"");
        tools.add("defaults", "exit 1");
    }

    /// mdfind answers with these lines.
    void mdfind_prints(const std::string& text) {
        test_support::write_text(tools.dir() / "mdfind.out", text);
        tools.add("mdfind", "cat \"$(dirname \"$0\")/mdfind.out\"");
    }

    [[nodiscard]] fs::path bundle() const { return fs::canonical(dir / "Apps/Foo.app"); }

    test_support::TempDir dir, tmp;
    test_support::StandInTools tools;
    test_support::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};  // set last: the folders above live elsewhere
    fs::path resources = dir / "Apps/Foo.app/Contents/Resources";
};

}  // namespace

TEST_F(MacIcon, FindsTheFirstExistingBundleAndConvertsTheIconInfoNames) {
    test_support::write_text(resources / "AppIcon.icns", "icns");
    test_support::write_text(resources / "Another.icns", "icns");
    mdfind_prints("/nowhere/Gone.app\n" + (dir / "Apps/readme.txt").string() + "\n  " + (dir / "Linked/Foo.app").string() + "/// \r\n" +
                  (dir / "Apps/Other.app").string() + "\n");
    fs::create_directories(dir / "Apps/Other.app");
    tools.add("defaults", "printf '  AppIcon \\n'");

    const auto png = platform::app_icon_png("Bob's App", Os::macos);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(*png, "PNG-BYTES");
    EXPECT_THAT(tools.calls("mdfind"), ElementsAre(ElementsAre("kMDItemKind == 'Application' && kMDItemDisplayName == 'Bobs App'")));
    EXPECT_THAT(tools.calls("defaults"), ElementsAre(ElementsAre("read", bundle().string() + "/Contents/Info", "CFBundleIconFile")));
    const auto sips = tools.calls("sips");
    ASSERT_EQ(sips.size(), 1u);
    ASSERT_EQ(sips[0].size(), 8u);
    EXPECT_THAT(std::vector(sips[0].begin(), sips[0].begin() + 7),
                ElementsAre("-s", "format", "png", "-Z", "128", bundle().string() + "/Contents/Resources/AppIcon.icns", "--out"));
    EXPECT_THAT(sips[0][7], MatchesRegex(tmp.path().string() + "/orvane-icon-" + std::to_string(::getpid()) + "-[0-9]+\\.png"));
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the converted file is removed";
}

TEST_F(MacIcon, IconFileChoice) {
    const struct {
        const char* defaults_body;
        std::vector<std::string> files;
        std::string expected;
    } cases[] = {
        {"echo Named.icns", {"Named.icns", "Other.icns"}, "Named.icns"},  // extension already there
        {"echo Named", {"Named.icns", "Other.icns"}, "Named.icns"},       // extension appended
        {"echo Named.png", {"Named.png.icns", "Named.png"}, "Named.png.icns"},
        {"echo Missing", {"notes.txt", "Only.icns"}, "Only.icns"},             // named file absent
        {"echo '  '", {"Only.icns"}, "Only.icns"},                             // empty answer
        {"echo Named; exit 1", {"Named.icns.txt", "Only.icns"}, "Only.icns"},  // failed read
    };
    mdfind_prints((dir / "Apps/Foo.app").string() + "\n");
    for (const auto& c : cases) {
        fs::remove_all(resources);
        for (const auto& file : c.files) test_support::write_text(resources / file, "x");
        tools.add("defaults", c.defaults_body);
        fs::remove(tools.dir() / "sips.argv");
        ASSERT_TRUE(platform::app_icon_png("com.example.foo", Os::macos)) << c.defaults_body;
        const auto sips = tools.calls("sips");
        ASSERT_EQ(sips.size(), 1u);
        EXPECT_EQ(sips[0][5], bundle().string() + "/Contents/Resources/" + c.expected) << c.defaults_body;
    }
    EXPECT_THAT(tools.calls("mdfind").back(), ElementsAre("kMDItemCFBundleIdentifier == 'com.example.foo'"));
}

TEST_F(MacIcon, ErrorsAlongTheWay) {
    // No line naming an existing bundle.
    fs::create_directories(dir / "Apps/Foo.application");
    mdfind_prints((dir / "Apps/Foo.application").string() + "\n/nowhere/X.app\n" + (dir / "Apps/Foo.APP").string() + "\n");
    EXPECT_EQ(platform::app_icon_png("Foo", Os::macos), std::unexpected(std::string("application not found")));
    mdfind_prints("");
    EXPECT_EQ(platform::app_icon_png("Foo", Os::macos), std::unexpected(std::string("application not found")));

    // A bundle without any .icns (a file named .icns has no extension).
    mdfind_prints((dir / "Apps/Foo.app").string() + "\n");
    test_support::write_text(resources / "icon.ICNS", "x");
    test_support::write_text(resources / ".icns", "x");
    EXPECT_EQ(platform::app_icon_png("Foo", Os::macos), std::unexpected(std::string("no .icns icon found in app bundle")));
    fs::remove_all(dir / "Apps/Foo.app/Contents");
    EXPECT_EQ(platform::app_icon_png("Foo", Os::macos), std::unexpected(std::string("no .icns icon found in app bundle")));
    EXPECT_THAT(tools.calls("sips"), IsEmpty());

    // sips fails after writing part of its output: the failure text, and nothing left behind.
    test_support::write_text(resources / "App.icns", "x");
    tools.add("sips", "printf 'partial' > \"${@: -1}\"; exit 4");
    EXPECT_EQ(platform::app_icon_png("Foo", Os::macos), std::unexpected(std::string("sips conversion failed")));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // sips exits 0 without writing anything: the read error is the system's description.
    tools.add("sips", "exit 0");
    const auto unread = platform::app_icon_png("Foo", Os::macos);
    ASSERT_FALSE(unread);
    EXPECT_THAT(unread.error(), Not(IsEmpty()));
}

TEST_F(MacIcon, ToolsThatCannotStartGiveTheSystemsDescription) {
    test_support::write_text(resources / "App.icns", "x");
    mdfind_prints((dir / "Apps/Foo.app").string() + "\n");
    fs::remove(tools.dir() / "sips");
    // The stand-ins need the basic tools; neither sips nor mdfind exists outside macOS.
    test_support::ScopedEnv path("PATH", tools.dir().string() + ":/usr/bin:/bin");
    const auto no_sips = platform::app_icon_png("Foo", Os::macos);
    ASSERT_FALSE(no_sips);
    EXPECT_THAT(no_sips.error(), Not(testing::AnyOf(IsEmpty(), testing::Eq("sips conversion failed"))));

    fs::remove(tools.dir() / "mdfind");
    const auto no_mdfind = platform::app_icon_png("Foo", Os::macos);
    ASSERT_FALSE(no_mdfind);
    EXPECT_THAT(no_mdfind.error(), Not(testing::AnyOf(IsEmpty(), testing::Eq("application not found"))));
}
