#include "media_organize/pick_folder.hpp"

#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::ElementsAre;

TEST(PickFolder, TitleIsTheGivenTextOrTheDefaultPrompt) {
    test_support::StandInTools tools;
    tools.add("zenity", "exit 1");
    for (const auto title : {std::optional<std::string_view>("Where is the music?"), std::optional<std::string_view>()}) {
        const auto result = media_organize::pick_folder(title);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->dump(), R"({"canceled":true})");
    }
    const auto calls = tools.calls("zenity");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), "--title=Where is the music?");
    EXPECT_EQ(calls[1].back(), "--title=Choose a folder");
}

TEST(PickFolder, AChosenFolderIsTrimmedAndAnEmptyAnswerIsACancel) {
    test_support::StandInTools tools;
    tools.add("zenity", "printf ' /srv/media/Films \\n'");
    EXPECT_EQ(media_organize::pick_folder(std::nullopt)->dump(), R"({"canceled":false,"path":"/srv/media/Films"})");
    // An answer of blanks and a newline trims to nothing, which reads as a cancel.
    tools.add("zenity", "printf '  \\n'");
    EXPECT_EQ(media_organize::pick_folder(std::nullopt)->dump(), R"({"canceled":true})");
}

TEST(PickFolder, AChooserThatCannotStartIsAnError) {
    test_support::StandInTools tools;
    test_support::ScopedEnv path("PATH", tools.dir().string());
    const auto result = media_organize::pick_folder(std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("zenity spawn: "));
}
