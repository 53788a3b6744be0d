#pragma once

#include <cstddef>
#include <cstdint>

namespace shared {

// Numbers this program shares with the programs it talks to, each defined once here.

/// Largest message a browser accepts from a native host; one byte more and it drops the whole
/// connection. The bridge never writes a longer reply, the brain store never hands it a longer
/// pull, the tool server refuses to store a row the bridge could not deliver, and the self-test
/// reads no more of a host's answer.
inline constexpr std::size_t browser_message_limit = 1'048'576;

/// The local sync API's port on 127.0.0.1, fixed because the desktop app and the extension
/// find the API there.
inline constexpr std::uint16_t sync_port = 7337;

}  // namespace shared
