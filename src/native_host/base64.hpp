#pragma once

#include <string>
#include <string_view>

namespace native_host {

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); empty in, empty out.
[[nodiscard]] std::string b64_encode(std::string_view bytes);

}  // namespace native_host
