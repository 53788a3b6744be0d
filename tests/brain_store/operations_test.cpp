// status, keys, pull and push through the real bridge, against real files.
#include "brain_fixture.hpp"

#include <gmock/gmock.h>

using brain_test::BrainFixture;
using shared::Json;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

// The exact bytes a push writes when all six syncable stores are empty: compact, members sorted by
// name, and no trailing newline.
const std::string empty_store_file =
    R"({"format":"orvane-canonical-brain","schema":1,"stores":{"archive":{},"archive_content":{},"embeddings":{},"events":{},"summaries":{},"tags":{}}})";

// These six store names are the only ones status counts. Every other test checks counts against
// this set.
Json zero_counts() { return {{"archive", 0}, {"archive_content", 0}, {"embeddings", 0}, {"events", 0}, {"summaries", 0}, {"tags", 0}}; }

}  // namespace

TEST_F(BrainFixture, StatusWithoutABrainDirectoryCountsNothingAndCreatesNothing) {
    // Unused arguments are ignored. A missing brain folder reads as schema 1 with every count at
    // zero.
    EXPECT_EQ(call("brainStatus", {{"ignored", true}}), Json({{"schema", 1}, {"counts", zero_counts()}}));
    EXPECT_FALSE(std::filesystem::exists(brain));
}

TEST_F(BrainFixture, ArgumentErrors) {
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"brainKeys", nullptr, "brainKeys failed: missing args.store"},
        {"brainKeys", {{"store", 5}}, "brainKeys failed: missing args.store"},
        {"brainKeys", {{"store", "notes"}}, "brainKeys failed: store not syncable: notes"},
        {"brainKeys", {{"store", "Events"}}, "brainKeys failed: store not syncable: Events"},
        {"brainPull", {{"keys", Json::array()}}, "brainPull failed: missing args.store"},
        {"brainPull", {{"store", "notes"}}, "brainPull failed: store not syncable: notes"},
        {"brainPull", {{"store", "events"}, {"keys", "a"}}, "brainPull failed: missing args.keys"},
        {"brainPush", {{"stores", Json::array()}}, "brainPush failed: missing args.stores"},
        {"brainPush", Json::array(), "brainPush failed: missing args.stores"},
    };
    // call returns an error as a plain Json string, so each case compares the full message. A null
    // args, a number for store, and the wrongly cased "Events" all fail, which shows store names
    // match case-sensitively.
    for (const auto& [method, args, error] : cases) EXPECT_EQ(call(method, args), error) << method << " " << args;
    EXPECT_FALSE(std::filesystem::exists(brain)) << "nothing on disk is touched before the checks";
}

TEST_F(BrainFixture, FirstPushWritesTheExactFileAndLeavesNoLockOrTemporaryFile) {
    // Even with nothing to merge, the first push writes all six stores into the file.
    EXPECT_EQ(call("brainPush", {{"stores", Json::object()}}), Json({{"merged", Json::object()}, {"counts", zero_counts()}}));
    EXPECT_EQ(store_text(), empty_store_file);
    EXPECT_THAT(files(), ElementsAre("canonical.json"));

    // Members come back sorted by name at every depth: "a" before "b", and "x" before "y". The "é"
    // stays raw UTF-8 while the newline is escaped.
    call("brainPush", {{"stores", {{"events", {{{"id", "e1"}, {"b", 2}, {"a", {{"y", 1}, {"x", "é\n"}}}}}}}}});
    EXPECT_EQ(store_text(), R"({"format":"orvane-canonical-brain","schema":1,"stores":{"archive":{},"archive_content":{},"embeddings":{},)"
                            R"("events":{"e1":{"a":{"x":"é\n","y":1},"b":2,"id":"e1"}},"summaries":{},"tags":{}}})");
    EXPECT_THAT(files(), ElementsAre("canonical.json"));
}

TEST_F(BrainFixture, PushMergesByKeyAndCountsNewKeysOnce) {
    // Only rows with a string id are kept. The rows with id 7, with no id, and the bare string are
    // dropped. That leaves keys "a" and "b", so merged counts 2, and the later "a" row (v 3)
    // replaces the earlier one.
    const Json rows = {
        {{"id", "a"}, {"v", 1}}, {{"id", "b"}, {"v", 2}}, {{"id", "a"}, {"v", 3}}, {{"id", 7}, {"v", 4}}, {{"v", 5}}, "not a row"};
    auto result = call("brainPush", {{"stores", {{"events", rows}, {"tags", Json::array()}}}});
    // A store pushed as an empty array still appears in merged, with 0.
    EXPECT_EQ(result["merged"], Json({{"events", 2}, {"tags", 0}}));
    EXPECT_EQ(result["counts"]["events"], 2);
    EXPECT_EQ(call("brainPull", {{"store", "events"}, {"keys", {"a", "b"}}})["rows"],
              Json({{{"id", "a"}, {"v", 3}}, {{"id", "b"}, {"v", 2}}}));

    // A replaced row counts 0 and is replaced whole, not merged member by member.
    result = call("brainPush", {{"stores", {{"events", {{{"id", "b"}, {"w", 9}}, {{"id", "c"}}}}}}});
    // Key "b" already existed, so it adds 0. Key "c" is new and adds 1, which makes 3 keys in
    // total.
    EXPECT_EQ(result["merged"], Json({{"events", 1}}));
    EXPECT_EQ(result["counts"]["events"], 3);
    EXPECT_EQ(call("brainPull", {{"store", "events"}, {"keys", {"b"}}})["rows"], Json({{{"id", "b"}, {"w", 9}}}));
}

TEST_F(BrainFixture, PushKeysContentAndEmbeddingsByArchiveId) {
    // These two stores are keyed by archive_id. The m2 row carries only "id", so it is dropped and
    // each store merges 1.
    const auto result = call("brainPush", {{"stores",
                                            {{"archive_content", {{{"archive_id", "m1"}, {"content", "x"}}, {{"id", "m2"}}}},
                                             {"embeddings", {{{"archive_id", "m1"}, {"vector", {0.5, -0.25}}}}}}}});
    EXPECT_EQ(result["merged"], Json({{"archive_content", 1}, {"embeddings", 1}}));
    EXPECT_EQ(call("brainKeys", {{"store", "archive_content"}}), Json({{"store", "archive_content"}, {"keys", {"m1"}}}));
}

TEST_F(BrainFixture, PushIgnoresUnknownStoresAndNonArraysButStillRewritesTheFile) {
    write_store(R"({"stores":{"events":{"a":{"id":"a"}}}})");
    // "notes" is not syncable, and tags holds an object rather than an array, so neither one
    // merges.
    const auto result = call("brainPush", {{"stores", {{"notes", {{{"id", "n"}}}}, {"tags", {{"id", "t"}}}}}});
    EXPECT_EQ(result["merged"], Json::object());
    // The rewrite adds format and schema but does not add the syncable stores that are missing.
    EXPECT_EQ(store_text(), R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"a":{"id":"a"}}}})");
}

TEST_F(BrainFixture, KeysAreSortedAndPullFollowsRequestOrder) {
    call("brainPush", {{"stores", {{"summaries", {{{"id", "b"}}, {{"id", "a"}}, {{"id", "\"q"}}, {{"id", "é"}}}}}}});
    // Keys sort by byte. The quote (0x22) comes before "a", and "é" (first byte 0xC3) comes after
    // "b".
    EXPECT_EQ(call("brainKeys", {{"store", "summaries"}})["keys"], Json({"\"q", "a", "b", "é"}));
    EXPECT_EQ(call("brainKeys", {{"store", "events"}}), Json({{"store", "events"}, {"keys", Json::array()}}));
    // Rows come back in request order, duplicates included. Non-string keys (3, null) and absent
    // keys ("zz") are skipped.
    EXPECT_EQ(call("brainPull", {{"store", "summaries"}, {"keys", {"b", 3, "zz", "a", "b", nullptr}}}),
              Json({{"store", "summaries"}, {"rows", {{{"id", "b"}}, {{"id", "a"}}, {{"id", "b"}}}}}));
}

TEST_F(BrainFixture, TolerantLoadingOfOddFiles) {
    // Each of these texts counts as nothing: blank text, white space, an array, an empty object, a
    // non-object stores, a row with an invalid UTF-8 byte, and broken syntax.
    for (const std::string text : {"", "  \n", "[]", "{}", R"({"stores":5})", "{\"stores\":{\"events\":{\"a\":\"\xff\"}}}", "{oops"}) {
        write_store(text);
        EXPECT_EQ(call("brainStatus")["counts"], zero_counts()) << text;
    }
    // Only `events`: the other stores are absent, not empty, and a push keeps them absent.
    write_store(R"({"stores":{"events":{"a":{"id":"a"}}},"format":"old","extra":[1]})");
    // The unknown top-level members are dropped on the next write, and format is replaced.
    EXPECT_EQ(call("brainStatus")["counts"]["events"], 1);
    call("brainPush", {{"stores", {{"archive", {{{"id", "m"}}}}}}});
    EXPECT_EQ(store_text(),
              R"({"format":"orvane-canonical-brain","schema":1,"stores":{"archive":{"m":{"id":"m"}},"events":{"a":{"id":"a"}}}})");
}

TEST_F(BrainFixture, ExtraStoresSurvivePushesUncountedAndUnlisted) {
    // "notes" is not syncable and "odd" is not an object. Both are carried through in their
    // original bytes, after the sorted syncable stores.
    write_store(R"({"stores":{"notes":{"n":{"id":"n"}},"odd":[1,2],"events":{}}})");
    // The push to notes is ignored, while events gets its row.
    call("brainPush", {{"stores", {{"notes", {{{"id", "x"}}}}, {"events", {{{"id", "e"}}}}}}});
    EXPECT_EQ(store_text(), R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"e":{"id":"e"}},)"
                            R"("notes":{"n":{"id":"n"}},"odd":[1,2]}})");
    EXPECT_EQ(call("brainStatus")["counts"],
              Json({{"archive", 0}, {"archive_content", 0}, {"embeddings", 0}, {"events", 1}, {"summaries", 0}, {"tags", 0}}));
}

TEST_F(BrainFixture, AStoreThatIsNotAnObjectReadsEmptyAndIsStartedAfreshByAPushToIt) {
    for (const std::string value : {"[1,2]", "null", "\"text\""}) {
        SCOPED_TRACE(value);
        // Each round starts from an empty folder, so set-aside files from the previous round do
        // not pile up.
        std::filesystem::remove_all(brain);
        const std::string old_file =
            R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":)" + value + R"(,"tags":{"t":{"id":"t"}}}})";
        write_store(old_file);
        // A store whose value is not an object yields no rows.
        EXPECT_EQ(call("brainPull", {{"store", "events"}, {"keys", {"e"}}})["rows"], Json::array());

        // A push to other stores leaves the odd value as it is.
        EXPECT_EQ(call("brainPush", {{"stores", {{"tags", {{{"id", "u"}}}}}}})["merged"], Json({{"tags", 1}}));
        EXPECT_THAT(files(), ElementsAre("canonical.json"));

        // A push of rows into it stores them; the file as it was is kept beside it.
        const auto result = call("brainPush", {{"stores", {{"events", {{{"id", "e"}}}}}}});
        EXPECT_EQ(result["merged"], Json({{"events", 1}}));
        EXPECT_EQ(result["counts"]["events"], 1);
        EXPECT_EQ(call("brainPull", {{"store", "events"}, {"keys", {"e"}}})["rows"], Json({{{"id", "e"}}}));
        // The tag "u" from the earlier push survives the rewrite of events.
        EXPECT_EQ(call("brainKeys", {{"store", "tags"}})["keys"], Json({"t", "u"}));
        const auto names = files();
        ASSERT_EQ(names.size(), 2u);
        // "canonical.unreadable-" sorts after "canonical.json" because "u" comes after "j", so the
        // kept copy is names[1].
        EXPECT_THAT(names[1], testing::StartsWith("canonical.unreadable-"));
        // The kept copy holds the file as the tags push left it, "u" included.
        EXPECT_EQ(test_support::read_text(brain / names[1]), R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":)" +
                                                                 value + R"(,"tags":{"t":{"id":"t"},"u":{"id":"u"}}}})");
    }
}

TEST_F(BrainFixture, UntouchedRowsKeepTheirExactBytes) {
    // Number texts a general writer would print differently, a key with an escape, and a
    // neighbour that gets replaced.
    const std::string kept = R"("k1":{"f":[0.006597,1.0,1e5,-0.0,12345678901234567890123],"id":"k1","s":"\u001f"})";
    write_store(std::string(R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{)") + kept + R"(,"k2":{"id":"k2"}}}})");
    call("brainPush", {{"stores", {{"events", {{{"id", "k2"}, {"n", 2}}, {{"id", "k0"}}}}}}});
    // k1 keeps its exact bytes and only its neighbours change.
    EXPECT_EQ(store_text(), std::string(R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"k0":{"id":"k0"},)") + kept +
                                R"(,"k2":{"id":"k2","n":2}}}})");
    // Pull and keys answer with the file's own bytes.
    const auto [body, value] = call_raw("brainPull", {{"store", "events"}, {"keys", {"k1"}}});
    // kept.substr(5) drops the five characters of "k1": and leaves the row's value, which the
    // reply copies byte for byte.
    EXPECT_EQ(body, std::string(R"({"ok":true,"result":{"rows":[)") + std::string(kept.substr(5)) + R"(],"store":"events"},"id":1})");
}

TEST_F(BrainFixture, RowsNotInWrittenFormAreRewrittenCompactAndSorted) {
    write_store(
        "{\n  \"stores\": {\n    \"events\": {\n      \"a\": { \"z\": 1, \"id\": \"a\", \"s\": \"\\/\\u0041\" },\n"
        "      \"\\u0062\": {\"id\": \"b\"}\n    }\n  }\n}\n");
    EXPECT_EQ(call("brainKeys", {{"store", "events"}})["keys"], Json({"a", "b"}));
    const auto [body, value] = call_raw("brainPull", {{"store", "events"}, {"keys", {"a"}}});
    // Pull answers with the row rewritten compact and sorted, with the escapes resolved to "/A".
    EXPECT_EQ(body, R"({"ok":true,"result":{"rows":[{"id":"a","s":"/A","z":1}],"store":"events"},"id":1})");
    call("brainPush", {{"stores", Json::object()}});
    // After a push with no rows, the file holds the rewritten form of both rows.
    EXPECT_EQ(store_text(), R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"a":{"id":"a","s":"/A","z":1},)"
                            R"("b":{"id":"b"}}}})");
}

TEST_F(BrainFixture, AnUnreadableStoreFileIsSetAsideBeforeItIsReplaced) {
    // The text opens as valid JSON but has trailing text, so the whole file is rejected.
    const std::string garbage = "{\"stores\":{\"events\":{\"a\":{\"id\":\"a\"}}}  <- hand edit gone wrong";
    write_store(garbage);
    EXPECT_EQ(call("brainStatus")["counts"], zero_counts());
    EXPECT_EQ(call("brainPush", {{"stores", {{"tags", {{{"id", "t"}}}}}}})["merged"], Json({{"tags", 1}}));
    const auto names = files();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "canonical.json");
    // The set-aside name carries a UTC timestamp: eight date digits, T, six time digits, then Z.
    EXPECT_THAT(names[1], testing::MatchesRegex(R"(canonical\.unreadable-[0-9]{8}T[0-9]{6}Z\.json)"));
    EXPECT_EQ(test_support::read_text(brain / names[1]), garbage);
    EXPECT_EQ(call("brainStatus")["counts"]["tags"], 1);

    // Two set-asides in the same second get distinct names.
    write_store(garbage);
    call("brainPush", {{"stores", Json::object()}});
    write_store("[]");
    call("brainPush", {{"stores", Json::object()}});
    // Two more set-asides, most likely within one second, bring the total to four files, so their
    // names differ.
    EXPECT_EQ(files().size(), 4u);

    // An empty file holds nothing worth keeping.
    write_store("");
    call("brainPush", {{"stores", Json::object()}});
    // An empty file is replaced without being set aside, so the count stays at four.
    EXPECT_EQ(files().size(), 4u);
}

TEST_F(BrainFixture, BrainDirectoryResolution) {
    // White space only: ignored, the default folder under HOME is used.
    auto run_with = [&](std::vector<std::string> overrides) {
        shared::ChildProcess::Options options{.env_overrides = std::move(overrides), .env_removals = {"USERPROFILE"}};
        const auto request = test_support::frame(R"({"id":1,"method":"brainPush","args":{"stores":{}}})");
        return test_support::run_helper(brain_test::bridge_args, request, options);
    };
    // ORVANE_BRAIN_DIR holds only spaces and a tab, so the default folder under HOME is used.
    run_with({"HOME=" + (temp / "home").string(), "ORVANE_BRAIN_DIR= \t "});
    EXPECT_TRUE(std::filesystem::exists(temp / "home/.local/share/com.kestrineproject.helper/brain/canonical.json"));

    // Leading and trailing spaces are part of the path.
    run_with({"ORVANE_BRAIN_DIR=" + (temp / " spaced ").string() + " "});
    // The variable's value is temp/" spaced " plus one more space, so the folder used is " spaced
    // " with two trailing spaces, left untrimmed.
    EXPECT_TRUE(std::filesystem::exists(temp / " spaced  " / "canonical.json"));
}
