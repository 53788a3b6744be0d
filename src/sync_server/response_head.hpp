#pragma once

#include "sync_server/routes.hpp"

#include <cstddef>
#include <string>

namespace sync_server {

enum class HttpVersion { http10, http11 };
enum class KeepAlive { no, yes };

/// The status line and headers of an answer, ending with the empty line, written as text in
/// one go: an answer here carries a handful of fixed headers, and building them as text is
/// far cheaper per request than a general message object.
[[nodiscard]] std::string response_head(const Answer& answer, HttpVersion version, std::size_t content_length, KeepAlive keep_alive);

}  // namespace sync_server
