// The response store: the merge, the file's exact layout, loading at start-up (including the
// set-aside of an unusable file) and the atomic save.
#include "live_server.hpp"
#include "support/temp_dir.hpp"
#include "sync_server/response_reader.hpp"
#include "sync_server/response_store.hpp"
#include "sync_server/stored_responses.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

using shared::Json;
using sync_server::Response;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;
using testing::HasSubstr;

namespace {

Response with_pair(std::optional<std::string> pair_id, std::optional<std::uint32_t> sent_position = std::nullopt) {
    Response r;
    r.probeV2 = pair_id ? Json{{"pair_id", *pair_id}} : Json{{"orientation", "canonical"}};
    r.pair_position = sent_position;
    return r;
}

std::vector<Response> stored_records(const sync_server::StoredResponses& store) {
    const auto [records, closing] = store.text().pieces();
    return sync_server::read_response_list(std::string(records) + std::string(closing)).value();
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path().filename());
    std::ranges::sort(out);
    return out;
}

/// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST(ResponseMerge, StampsMissingTimesAndAppendsEverythingInOrder) {
    const auto bank = sync_server::read_probe_bank(sync_server::embedded_probe_bank_text()).value();
    sync_server::StoredResponses store(bank, {});
    ASSERT_TRUE(store.load({Response{}}));
    Response dated;
    dated.created_at = "2020-01-01T00:00:00Z";
    dated.probe_id = "pb_4_01";
    Response same = dated;
    EXPECT_EQ(store.stage({Response{}, dated, same}), 3u);
    EXPECT_EQ(store.count(), 1u) << "readers see a staged batch only once it is published";
    store.publish();
    const auto stored = stored_records(store);
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_FALSE(stored[0].created_at) << "records already stored are left alone";
    EXPECT_TRUE(std::regex_match(*stored[1].created_at, std::regex(sync_test::offset_time_pattern))) << *stored[1].created_at;
    EXPECT_EQ(stored[2].created_at, "2020-01-01T00:00:00Z");
    EXPECT_EQ(stored[3].probe_id, "pb_4_01") << "the same record sent twice is stored twice";
    EXPECT_EQ(store.stage({}), 0u);
    store.publish();
    EXPECT_EQ(store.count(), 4u);
}

TEST(ResponseMerge, PairPositionFollowsEarlierAnswersOfThePair) {
    sync_server::StoredResponses store({}, {});
    ASSERT_TRUE(store.load({with_pair("p4_1", 9)}));
    // A batch whose save failed is rolled back: its pair does not count as stored.
    EXPECT_TRUE(store.stage({with_pair("p5_1"), with_pair("p6_1")}));
    store.roll_back();
    EXPECT_EQ(store.count(), 1u);
    EXPECT_TRUE(store.stage({with_pair("p4_1"), with_pair("p5_1", 2), with_pair("p5_1", 2)}));
    // Staged batches count for the ones staged after them (they are saved together).
    EXPECT_TRUE(store.stage({with_pair("p4_1", 1), with_pair(std::nullopt, 7), with_pair(std::nullopt)}));
    store.publish();
    Response not_text;
    not_text.probeV2 = Json{{"pair_id", 5}};
    not_text.pair_position = 3;
    Response not_object;
    not_object.probeV2 = Json::array({"p4_1"});
    EXPECT_TRUE(store.stage({not_text, not_object}));
    store.publish();

    std::vector<std::optional<std::uint32_t>> positions;
    for (const auto& r : stored_records(store)) positions.push_back(r.pair_position);
    const std::vector<std::optional<std::uint32_t>> expected{9u, 2u, 1u, 2u, 2u, 7u, std::nullopt, 3u, std::nullopt};
    EXPECT_EQ(positions, expected) << "a loaded record counts as stored, and keeps what it was stored with";
}

TEST(ResponseFile, HasEveryMemberInDeclaredOrderPrettyPrinted) {
    EXPECT_EQ(sync_server::serialize_responses({}).value(), "[]");

    Response full;
    full.probe_id = "pb_4_01";
    full.probe_text = "Quote \" backslash \\ line\nbreak \x01 é —";
    full.probe_category = "epistemology";
    full.probe_source = "extension";
    full.value = 3;
    full.skipped = false;
    full.confidence = 4;
    full.created_at = "2026-12-14T08:57:31.123+00:00";
    full.probeV2 = Json::parse(R"({"pair_id":"p4_1","empty":{},"list":[1,0.5,[]]})");
    full.primary_dim = 4;
    full.dimension_weights = Json::object();
    full.pair_position = 1;
    const std::vector<Response> list{full, Response{}};
    const auto text = sync_server::serialize_responses(list);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([
  {
    "probe_id": "pb_4_01",
    "probe_text": "Quote \" backslash \\ line\nbreak \u0001 é —",
    "probe_category": "epistemology",
    "probe_source": "extension",
    "value": 3.0,
    "skipped": false,
    "confidence": 4,
    "created_at": "2026-12-14T08:57:31.123+00:00",
    "probeV2": {
      "empty": {},
      "list": [
        1,
        0.5,
        []
      ],
      "pair_id": "p4_1"
    },
    "primary_dim": 4,
    "dimension_weights": {},
    "pair_position": 1
  },
  {
    "probe_id": null,
    "probe_text": null,
    "probe_category": null,
    "probe_source": null,
    "value": null,
    "skipped": null,
    "confidence": null,
    "created_at": null,
    "probeV2": null,
    "primary_dim": null,
    "dimension_weights": null,
    "pair_position": null
  }
])");
    // What is written reads back to the same records.
    const auto again = sync_server::read_response_list(*text);
    ASSERT_TRUE(again);
    EXPECT_EQ(sync_server::serialize_responses(*again).value(), *text);
}

TEST(ResponseLoad, MissingOrEmptyFilesStartEmptyWithoutAWord) {
    TempDir dir;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sync_server::load_persisted_responses(dir / "responses.json").empty());
    EXPECT_TRUE(sync_server::load_persisted_responses(dir / "no-folder" / "responses.json").empty());
    write_text(dir / "responses.json", "[]");
    EXPECT_TRUE(sync_server::load_persisted_responses(dir / "responses.json").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::filesystem::path>{"responses.json"});
}

TEST(ResponseLoad, UnusableFileIsReportedAndSetAsideInsteadOfOverwritten) {
    struct Case {
        std::string content;
        std::string message;
    };
    const std::vector<Case> cases{
        {R"({"responses":[]})", "[orvane-helper] responses.json corrupt, starting fresh: invalid type: map"},
        {R"([{"probe_id":"a"}] trailing)", "[orvane-helper] responses.json corrupt, starting fresh: "},
        {R"([{"confidence":2.5}])", "[orvane-helper] responses.json corrupt, starting fresh: [0].confidence: "},
        {"", "[orvane-helper] responses.json corrupt, starting fresh: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        const auto path = dir / "responses.json";
        write_text(path, c.content);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(sync_server::load_persisted_responses(path).empty());
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, testing::StartsWith(c.message));
        EXPECT_THAT(err, HasSubstr("[orvane-helper] kept the unreadable responses.json as "));

        // The original bytes survive under a dated name beside it; the next save cannot touch them.
        const auto names = files_in(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0].string(), std::regex(R"(responses-corrupt-[0-9]{8}T[0-9]{6}Z\.json)"))) << names[0];
        EXPECT_EQ(read_text(dir / names[0].string()), c.content);
        Response one;
        one.probe_id = "after";
        EXPECT_TRUE(sync_server::save_responses_atomic(path, {one}));
        EXPECT_EQ(read_text(dir / names[0].string()), c.content);
        EXPECT_EQ(files_in(dir.path()).size(), 2u);
    }
}

TEST(ResponseLoad, SetAsideNeverReplacesAnEarlierOneOfTheSameSecond) {
    TempDir dir;
    const auto path = dir / "responses.json";
    testing::internal::CaptureStderr();
    for (const char* content : {"first", "second", "third"}) {
        write_text(path, content);
        EXPECT_TRUE(sync_server::load_persisted_responses(path).empty());
    }
    (void)testing::internal::GetCapturedStderr();
    std::set<std::string> kept;
    for (const auto& name : files_in(dir.path())) kept.insert(read_text(dir / name.string()));
    EXPECT_EQ(kept, (std::set<std::string>{"first", "second", "third"}));
}

TEST(ResponseLoad, FileThatCannotBeReadIsSetAsideToo) {
    TempDir dir;
    const auto path = dir / "responses.json";
    std::filesystem::create_directory(path);  // reading a folder fails
    write_text(path / "inside", "kept");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(sync_server::load_persisted_responses(path).empty());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[orvane-helper] responses.json unreadable, starting fresh: "));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(sync_server::save_responses_atomic(path, {Response{}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(files_in(dir.path()).size(), 2u);
}

TEST(ResponseSave, CreatesTheFolderAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto path = dir / "a" / "b" / "responses.json";
    Response r;
    r.value = 0.25;
    EXPECT_TRUE(sync_server::save_responses_atomic(path, {r}));
    EXPECT_EQ(read_text(path), sync_server::serialize_responses({r}).value());
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "responses.json.tmp"));
    EXPECT_TRUE(sync_server::save_responses_atomic(path, std::vector<Response>{}));
    EXPECT_EQ(read_text(path), "[]");
}

TEST(ResponseSave, FailuresAreReportedAndLeaveTheFileAsItWas) {
    TempDir dir;
    // The temporary file cannot be created: its name is taken by a folder.
    const auto path = dir / "responses.json";
    write_text(path, "[]");
    std::filesystem::create_directories(dir / "responses.json.tmp" / "x");
    testing::internal::CaptureStderr();
    const auto not_written = sync_server::save_responses_atomic(path, {Response{}});
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("[orvane-helper] write tmp failed: "));
    ASSERT_FALSE(not_written);
    EXPECT_THAT(not_written.error(), testing::StartsWith("write tmp failed: "));
    EXPECT_EQ(read_text(path), "[]");

    // The rename fails: the target is a folder that is not empty. The temporary file stays.
    TempDir other;
    const auto blocked = other / "responses.json";
    std::filesystem::create_directories(blocked / "x");
    testing::internal::CaptureStderr();
    const auto not_renamed = sync_server::save_responses_atomic(blocked, {Response{}});
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("[orvane-helper] atomic rename failed: "));
    ASSERT_FALSE(not_renamed);
    EXPECT_THAT(not_renamed.error(), testing::StartsWith("atomic rename failed: "));
    EXPECT_TRUE(std::filesystem::is_regular_file(other / "responses.json.tmp"));
}
