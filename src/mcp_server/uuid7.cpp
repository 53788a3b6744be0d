#include "mcp_server/uuid7.hpp"

#include "shared/files.hpp"

#include <fmt/format.h>

#include <sys/types.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace mcp_server {
namespace {

constexpr std::uint16_t counter_limit = 0x0FFF;

}  // namespace

std::expected<std::string, std::string> Uuid7Generator::next(std::uint64_t unix_ms) {
    std::array<unsigned char, 10> random{};
    if (::getentropy(random.data(), random.size()) != 0) return std::unexpected(shared::errno_description(errno));

    // A fresh millisecond starts the counter at a random value below half its range, leaving
    // room for many more ids in the same millisecond; a full counter borrows the next one.
    const auto fresh_counter = [&] { return static_cast<std::uint16_t>(((random[8] << 8) | random[9]) & 0x07FF); };
    if (!started_ || unix_ms > last_ms_) {
        last_ms_ = unix_ms;
        counter_ = fresh_counter();
    } else if (counter_ < counter_limit) {
        ++counter_;
    } else {
        ++last_ms_;
        counter_ = fresh_counter();
    }
    started_ = true;

    std::array<unsigned char, 16> b{};
    for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(last_ms_ >> (40 - 8 * i));
    b[6] = static_cast<unsigned char>(0x70 | (counter_ >> 8));
    b[7] = static_cast<unsigned char>(counter_ & 0xFF);
    for (std::size_t i = 0; i < 8; ++i) b[8 + i] = random[i];
    b[8] = static_cast<unsigned char>(0x80 | (b[8] & 0x3F));  // variant 10

    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        fmt::format_to(std::back_inserter(out), "{:02x}", b[i]);
    }
    return out;
}

Uuid7Generator& process_uuid7() {
    static Uuid7Generator generator;
    return generator;
}

}  // namespace mcp_server
