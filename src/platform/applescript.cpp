#include "platform/applescript.hpp"

namespace platform {

std::string applescript_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '"')
            out += "\\\"";
        else
            out += ch;
    }
    return out;
}

}  // namespace platform
