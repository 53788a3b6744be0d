#include "media_organize/pick_folder.hpp"

#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using shared::Json;
using testing::ElementsAre;

TEST(PickFolder, TitleIsTheTextMemberOrTheDefaultPrompt) {
    test_support::StandInTools tools;
    tools.add("zenity", "exit 1");
    for (const char* args : {R"({"title":"Where is the music?"})", R"({"title":null})", R"({"title":["x"]})", "null", "[]", R"("title")"}) {
        const auto result = media_organize::pick_folder(shared::parse_json(args).value());
        ASSERT_TRUE(result) << args;
        EXPECT_EQ(result->dump(), R"({"canceled":true})") << args;
    }
    const auto calls = tools.calls("zenity");
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].back(), "--title=Where is the music?");
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i].back(), "--title=Choose a folder");
}

TEST(PickFolder, AChosenFolderIsTrimmedAndAnEmptyAnswerIsACancel) {
    test_support::StandInTools tools;
    tools.add("zenity", "printf ' /srv/media/Films \\n'");
    EXPECT_EQ(media_organize::pick_folder(Json::object())->dump(), R"({"canceled":false,"path":"/srv/media/Films"})");
    tools.add("zenity", "printf '  \\n'");
    EXPECT_EQ(media_organize::pick_folder(Json::object())->dump(), R"({"canceled":true})");
}

TEST(PickFolder, AChooserThatCannotStartIsAnError) {
    test_support::StandInTools tools;
    test_support::ScopedEnv path("PATH", tools.dir().string());
    const auto result = media_organize::pick_folder(Json::object());
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error(), testing::StartsWith("zenity spawn: "));
}
