/*
 * Checks what the bridge sends back. `check_bridge_frames` walks a byte stream frame by frame and
 * hands each body to `check_bridge_reply`, which parses it and aborts through `fail` at the first
 * broken rule.
 */
#include "support/replies.hpp"

#include "support/fixture.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace fuzz_support {

shared::Json check_bridge_reply(std::string_view body) {
    auto reply = shared::parse_json(body);
    if (!reply) fail(fmt::format("a reply is not JSON: {}", reply.error()));
    if (!reply->is_object()) fail("a reply is not an object");
    const auto ok = reply->find("ok");
    if (ok == reply->end() || !ok->is_boolean()) fail("a reply has no boolean ok");
    const bool has_result = reply->contains("result");
    const auto error = reply->find("error");
    const bool has_error = error != reply->end();
    // {"ok":false,"result":1,"error":"x"} fails on both counts: ok disagrees with result, and both
    // members are present.
    if (ok->get<bool>() != has_result || has_result == has_error) fail("a reply must hold result or error, as ok says");
    if (has_error && (!error->is_string() || error->get_ref<const std::string&>().empty())) fail("an error is not a text");
    const auto id = reply->find("id");
    if (id != reply->end() && !id->is_number_unsigned()) fail("a reply's id is not an unsigned number");
    // {"ok":true,"result":1,"id":3} has size 3, so any further member changes the count and fails.
    if (reply->size() != 2u + (id != reply->end() ? 1u : 0u)) fail("a reply has members besides ok, result/error and id");
    return std::move(*reply);
}

std::size_t check_bridge_frames(std::string_view stream) {
    std::size_t frames = 0;
    while (!stream.empty()) {
        std::uint32_t length = 0;
        if (stream.size() < sizeof length) fail("a reply frame is cut off in its length");
        // memcpy reads the length whatever the alignment of the stream's bytes, in the machine's
        // own order.
        std::memcpy(&length, stream.data(), sizeof length);
        stream.remove_prefix(sizeof length);
        // A length up to 4 GiB is compared with what is left, so a huge length aborts instead of
        // reading past the stream.
        if (stream.size() < length) fail("a reply frame is cut off in its body");
        (void)check_bridge_reply(stream.substr(0, length));
        stream.remove_prefix(length);
        ++frames;
    }
    return frames;
}

}  // namespace fuzz_support
