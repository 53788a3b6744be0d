// A pull stops building its reply once it passes what the browser takes in one message, so
// neither the reply nor the memory behind it can grow with the request.
#include "brain_fixture.hpp"

#include <gmock/gmock.h>

using brain_test::BrainFixture;
using shared::Json;
using testing::MatchesRegex;

TEST_F(BrainFixture, APullPastTheBrowsersLimitIsRefusedWithItsSize) {
    const std::string row_text(10'000, 'x');
    ASSERT_EQ(call("brainPush", {{"stores", {{"archive", {{{"id", "k"}, {"text", row_text}}}}}}})["merged"]["archive"], 1);
    const auto keys = [](std::size_t copies) { return Json{{"store", "archive"}, {"keys", std::vector<std::string>(copies, "k")}}; };

    // 100 copies of a 10 KB row fit in one message; 105 do not.
    const auto [fits, value] = call_raw("brainPull", keys(100));
    EXPECT_EQ(value["rows"].size(), 100u);
    EXPECT_LE(fits.size(), std::size_t{1'048'576});
    const std::string refused = call("brainPull", keys(105)).get<std::string>();
    EXPECT_THAT(refused, MatchesRegex("brainPull failed: reply too large: over 10[0-9]{5} bytes, past the browser's "
                                      "1,048,576-byte limit for one message; ask for fewer keys"));

    // A request for 100,000 copies is refused just as soon, within memory far below what the
    // whole reply (1 GB) would take.
    const auto limited = call_wrapped({"prlimit", fmt::format("--as={}", 256 << 20), "--"}, "brainPull", keys(100'000));
    if (!limited) GTEST_SKIP() << "the helper cannot start within 256 MiB of address space (sanitizer build)";
    EXPECT_EQ(*limited, refused);
}
