#pragma once

namespace brain_store {

/// Checks a run of JSON numbers separated by commas ("0.5,-0.003,12,...") 64 bytes at a time,
/// for the arrays that make up most of a big store (768-number embeddings), where checking
/// byte by byte would cost several times as much.
///
/// `p` points at the first byte of a number that follows '[' or ','. Returns the position just
/// after the last comma of the stretch it could vouch for: every number before it is complete
/// and valid JSON. It stops at the first 64-byte block holding anything but number bytes and
/// commas (the closing ']' for instance), holding an exponent, holding nothing but digits (a
/// number that may be too large), or anything else it cannot vouch for; the caller reads on
/// from the returned position byte by byte, which decides exactly. Returns `p` when it could
/// vouch for nothing.
[[nodiscard]] const char* skip_number_list(const char* p, const char* end) noexcept;

}  // namespace brain_store
