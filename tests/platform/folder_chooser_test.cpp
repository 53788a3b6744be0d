#include "platform/folder_chooser.hpp"

#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::StartsWith;

TEST(ChooseFolderScript, KeepsAnyPromptOneAppleScriptString) {
    EXPECT_EQ(platform::choose_folder_script("Choose a folder"), R"(POSIX path of (choose folder with prompt "Choose a folder"))");
    EXPECT_EQ(platform::choose_folder_script(R"(My "Music" \ here\")"),
              R"(POSIX path of (choose folder with prompt "My \"Music\" \\ here\\\""))");
    EXPECT_EQ(platform::choose_folder_script(""), R"(POSIX path of (choose folder with prompt ""))");
}

TEST(ChooseFolder, AnswersOfTheChooserOnBothSides) {
    const struct {
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {
        {"printf '/Users/me/Music/\\n'", "/Users/me/Music/"},
        {"printf '  /Volumes/My Disk \\r\\n'", "/Volumes/My Disk"},
        {"printf '\\n'", std::nullopt},                              // nothing chosen
        {"echo 'User canceled. (-128)' >&2; exit 1", std::nullopt},  // cancelled
        {"printf '/Users/me\\n'; exit 1", std::nullopt},             // any failure is a cancel
        {"printf '/tmp/caf\\xe9\\n'", "/tmp/caf\xef\xbf\xbd"},       // invalid UTF-8 replaced
    };
    for (const auto os : {platform::Os::macos, platform::Os::linux_desktop}) {
        for (const auto& c : cases) {
            test_support::StandInTools tools;
            tools.add(os == platform::Os::macos ? "osascript" : "zenity", c.body);
            const auto chosen = platform::choose_folder("Pick", os);
            ASSERT_TRUE(chosen) << chosen.error();
            EXPECT_EQ(*chosen, c.expected) << c.body;
        }
    }
}

TEST(ChooseFolder, ArgumentsOfEachChooser) {
    test_support::StandInTools tools;
    tools.add("osascript", "exit 1");
    tools.add("zenity", "exit 1");
    ASSERT_TRUE(platform::choose_folder(R"(Say "hi" \o/)", platform::Os::macos));
    ASSERT_TRUE(platform::choose_folder("--help me", platform::Os::linux_desktop));
    EXPECT_THAT(tools.calls("osascript"), ElementsAre(ElementsAre("-e", R"(POSIX path of (choose folder with prompt "Say \"hi\" \\o/"))")));
    EXPECT_THAT(tools.calls("zenity"), ElementsAre(ElementsAre("--file-selection", "--directory", "--title=--help me")));
}

TEST(ChooseFolder, AMissingChooserIsASpawnError) {
    test_support::StandInTools tools;
    test_support::ScopedEnv path("PATH", tools.dir().string());
    const auto mac = platform::choose_folder("x", platform::Os::macos);
    ASSERT_FALSE(mac);
    EXPECT_THAT(mac.error(), StartsWith("osascript spawn: "));
    EXPECT_GT(mac.error().size(), std::string("osascript spawn: ").size());
    const auto on_linux = platform::choose_folder("x", platform::Os::linux_desktop);
    ASSERT_FALSE(on_linux);
    EXPECT_THAT(on_linux.error(), StartsWith("zenity spawn: "));
}
