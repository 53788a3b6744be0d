// The assistant tool server's line loop on a whole input stream, save_chat_to_brain included
// (its store lives in the fixture home). Every reply is one line holding a JSON-RPC 2.0
// object with an id and either a result or an error, and no line gets more than one reply.

#include "mcp_server/server.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& fixture = fuzz_support::Fixture::get();
    fixture.reset_home();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string written = fuzz_support::serve_stream(mcp_server::serve, input);

    const auto lines_in = static_cast<std::size_t>(std::ranges::count(input, '\n')) + 1;
    std::string_view output = written;
    std::size_t replies = 0;
    while (!output.empty()) {
        const auto end = output.find('\n');
        if (end == std::string_view::npos) fuzz_support::fail("a reply does not end its line");
        auto reply = shared::parse_json(output.substr(0, end));
        output.remove_prefix(end + 1);
        if (!reply) fuzz_support::fail(fmt::format("a reply is not JSON: {}", reply.error()));
        if (!reply->is_object() || !reply->contains("jsonrpc") || (*reply)["jsonrpc"] != "2.0" || !reply->contains("id")) {
            fuzz_support::fail("a reply is not a JSON-RPC 2.0 response");
        }
        if (reply->contains("result") == reply->contains("error")) fuzz_support::fail("a reply needs result or error, not both");
        ++replies;
    }
    if (replies > lines_in) fuzz_support::fail(fmt::format("{} replies for {} lines", replies, lines_in));
    fixture.check_sentinel();
    return 0;
}
