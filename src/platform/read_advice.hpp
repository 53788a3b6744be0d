#pragma once

#include <cstdint>

namespace platform {

/// Tells the system a file is about to be read from start to end (where it takes such advice).
void advise_sequential(int fd) noexcept;

/// Asks for a range of an open file to be read ahead (where the system offers that).
void advise_will_need(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

}  // namespace platform
