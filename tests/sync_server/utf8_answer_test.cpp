// Answers of the sync API are valid UTF-8 whatever bytes the request carried.
#include "live_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

#include "shared/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Starts a live server in a temporary directory, posts JSON bodies carrying invalid bytes to
// /api/sync, and checks that each reply has an error status, is valid UTF-8, and does not echo the
// JSON library's exception text.
TEST(SyncApiText, RefusalsOfBodiesWithInvalidBytesAreValidUtf8) {
    test_support::TempDir dir;
    sync_test::LiveServer server(dir.path());
    // The invalid byte sits alone, inside an array, inside a string value, and inside a key, so
    // each parsing path is reached.
    for (const std::string& body : {std::string("\xE9"), std::string("{\"responses\":[\xE9]}"),
                                    std::string("{\"responses\":[{\"probe_id\":\"caf\xE9\"}]}"), std::string("{\"resp\xE9nses\":5}")}) {
        const auto reply = test_support::http_call(
            server.port(), {.method = "POST", .target = "/api/sync", .headers = {{"Content-Type", "application/json"}}, .body = body});
        // Any status from 400 up passes, so the test does not fix which error code is returned.
        EXPECT_GE(reply.status, 400u) << body;
        EXPECT_TRUE(shared::is_valid_utf8(reply.body)) << reply.body;
        // This substring would show up if a reply passed the parser's exception message through
        // unchanged.
        EXPECT_THAT(reply.body, testing::Not(testing::HasSubstr("[json.exception")));
    }
}
