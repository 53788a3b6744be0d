// A store file that exists but cannot be read is never written over: only a missing file is
// an empty store. Permission cases run the helper as an unprivileged user, memory cases under
// an address-space limit, since the tests themselves may run as root.
#include "brain_fixture.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

using brain_test::BrainFixture;
using shared::Json;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::vector<std::string> as_nobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};

/// A store file of about `bytes` bytes of real rows, in the form the helper writes.
std::string store_of_size(std::size_t bytes) {
    std::string text = R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{)";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ',';
        const std::string key = fmt::format("r{:07}", i);
        text += fmt::format(R"("{}":{{"id":"{}","t":"{}"}})", key, key, std::string(100, 'x'));
    }
    return text + "}}}";
}

}  // namespace

TEST_F(BrainFixture, AStoreTheUserCannotOpenIsNeverReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    // The user's own brain folder holds a store file they cannot read (another owner, 0600).
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    std::filesystem::create_directories(brain);
    const std::string kept = R"({"format":"orvane-canonical-brain","schema":1,"stores":{"events":{"a":{"id":"a"}}}})";
    write_store(kept);
    ASSERT_EQ(::chmod((brain / "canonical.json").c_str(), 0600), 0);
    ASSERT_EQ(::chown(brain.c_str(), 65534, 65534), 0);

    // Reads answer as for an empty store; the push fails and names the reason.
    const auto counts = call_wrapped(as_nobody, "brainStatus", Json::object());
    ASSERT_TRUE(counts);
    EXPECT_EQ((*counts)["counts"]["events"], 0);
    const auto pushed = call_wrapped(as_nobody, "brainPush", {{"stores", {{"events", {{{"id", "b"}}}}}}});
    ASSERT_TRUE(pushed);
    EXPECT_EQ(*pushed, "brainPush failed: cannot read " + (brain / "canonical.json").string() + ": Permission denied; nothing was saved");
    EXPECT_EQ(store_text(), kept);
    EXPECT_EQ(files(), std::vector<std::string>{"canonical.json"});
}

TEST_F(BrainFixture, AStoreTooLargeToMapIsNeverReplaced) {
    // The helper itself needs a few MiB; a 5 MB store cannot be mapped within 10 MiB.
    const std::vector<std::string> small_memory{"prlimit", fmt::format("--as={}", 10 << 20), "--"};
    const auto empty = call_wrapped(small_memory, "brainPush", {{"stores", Json::object()}});
    if (!empty) GTEST_SKIP() << "the helper cannot start within 10 MiB of address space (sanitizer build)";
    ASSERT_TRUE(empty->is_object()) << *empty;

    const std::string kept = store_of_size(5'000'000);
    write_store(kept);
    const auto pushed = call_wrapped(small_memory, "brainPush", {{"stores", {{"events", {{{"id", "new"}}}}}}});
    ASSERT_TRUE(pushed);
    ASSERT_TRUE(pushed->is_string()) << *pushed;
    EXPECT_THAT(pushed->get<std::string>(), StartsWith("brainPush failed: cannot read "));
    EXPECT_THAT(pushed->get<std::string>(), HasSubstr("Cannot allocate memory"));
    EXPECT_TRUE(store_text() == kept) << "the store file was changed";
    EXPECT_EQ(files(), std::vector<std::string>{"canonical.json"});

    // With memory enough, the same push keeps every row.
    EXPECT_EQ(call("brainPush", {{"stores", {{"events", {{{"id", "new"}}}}}}})["merged"]["events"], 1);
}

TEST_F(BrainFixture, OnlyANameWithNoFileIsAMissingStore) {
    // A folder or a pipe at the store's name is not a missing store either.
    std::filesystem::create_directories(brain / "canonical.json" / "inside");
    EXPECT_EQ(call("brainStatus")["counts"]["events"], 0);
    EXPECT_THAT(call("brainPush", {{"stores", {{"events", {{{"id", "e"}}}}}}}).get<std::string>(),
                StartsWith("brainPush failed: cannot read " + (brain / "canonical.json").string() + ": Is a directory"));
    EXPECT_TRUE(std::filesystem::exists(brain / "canonical.json" / "inside"));
    std::filesystem::remove_all(brain / "canonical.json");

    ASSERT_EQ(::mkfifo((brain / "canonical.json").c_str(), 0600), 0);
    EXPECT_THAT(call("brainPush", {{"stores", Json::object()}}).get<std::string>(), StartsWith("brainPush failed: cannot read "));
    EXPECT_EQ(files(), std::vector<std::string>{"canonical.json"});
}
