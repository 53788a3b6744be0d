#include "shared/outgoing.hpp"

#include "shared/process.hpp"
#include "shared/text.hpp"

namespace shared {

std::string outgoing_text(std::string text) {
    if (is_valid_utf8(text)) return text;
    return utf8_lossy(text);
}

std::expected<void, std::string> write_outgoing(int fd, std::string text) { return write_all(fd, outgoing_text(std::move(text))); }

}  // namespace shared
