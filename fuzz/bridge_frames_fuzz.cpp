// The browser bridge's request loop on a whole input stream: framing, the size cap, request
// reading and the reply envelope. Every complete request frame gets exactly one well-formed
// reply frame; a frame that is too long or cut short ends the loop with one framing error.

#include "native_host/bridge.hpp"
#include "native_host/frame_io.hpp"
#include "support/fixture.hpp"
#include "support/replies.hpp"

#include <fmt/format.h>

#include <cstring>

namespace {

/// How many replies the loop owes for `input`.
std::size_t replies_owed(std::string_view input) {
    std::size_t owed = 0;
    while (input.size() >= 4) {
        std::uint32_t length = 0;
        std::memcpy(&length, input.data(), sizeof length);
        input.remove_prefix(4);
        if (length > native_host::message_cap || input.size() < length) return owed + 1;
        input.remove_prefix(length);
        ++owed;
    }
    return owed;  // a few bytes of a header at the end are a clean end of input
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& fixture = fuzz_support::Fixture::get();
    fixture.reset_home();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string written = fuzz_support::serve_stream(native_host::serve, input);

    const std::size_t replies = fuzz_support::check_bridge_frames(written);
    const std::size_t owed = replies_owed(input);
    if (replies != owed) fuzz_support::fail(fmt::format("{} replies for {} requests", replies, owed));
    fixture.check_sentinel();
    return 0;
}
