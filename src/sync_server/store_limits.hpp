#pragma once

#include <cstddef>

namespace sync_server {

/// What the response store accepts. Any local process can post to the API, so every way a
/// request could make responses.json (and the server's memory, which holds its text) grow has
/// a limit; each is far above what the extension and the desktop app send.
struct StoreLimits {
    /// Nesting levels of a free-form value (`probeV2`, `dimension_weights`) counted from the
    /// value itself: the pair blocks clients send are one or two levels deep. The file is
    /// pretty-printed, so each level adds indentation to every line inside it.
    std::size_t value_depth = 8;
    /// Bytes one record may take in responses.json (a real record takes about 600).
    std::size_t record_bytes = 64 * 1024;
    /// Records one sync may carry: a body of `{}` records would otherwise add 110 bytes to
    /// the file for every 3 it sends.
    std::size_t records_per_sync = 50'000;
    /// Records and bytes the store may hold: ten times a heavy user's 100,000 answers, and
    /// about four times the file those make (memory holds the file's text once).
    std::size_t records = 1'000'000;
    std::size_t bytes = 256 * 1024 * 1024;
};

}  // namespace sync_server
