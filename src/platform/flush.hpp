#pragma once

namespace platform {

/// Makes a file's written bytes durable (its size too, when that changed), without waiting for
/// metadata a reader never needs. False with `errno` set when that fails.
[[nodiscard]] bool flush_file_data(int fd) noexcept;

}  // namespace platform
