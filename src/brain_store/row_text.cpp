#include "brain_store/row_text.hpp"

#include "shared/text.hpp"

#include <cstring>

namespace brain_store {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

/// The end of the string that opens at `pos` (just past its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t pos) {
    for (++pos; pos < text.size();) {
        const void* found = std::memchr(text.data() + pos, '"', text.size() - pos);
        if (found == nullptr) return std::string_view::npos;
        const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        // A quote ends the string unless an odd run of backslashes escapes it.
        std::size_t backslashes = 0;
        while (quote - backslashes > pos && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        pos = quote + 1;
    }
    return std::string_view::npos;
}

/// The end of the value that starts at `pos`, or npos. Nested values are skipped by counting
/// brackets outside strings; their inside is not checked (the store file was, when written).
std::size_t value_end(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::string_view::npos;
    const char first = text[pos];
    if (first == '"') return string_end(text, pos);
    if (first == '{' || first == '[') {
        std::size_t depth = 0;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == '"') {
                pos = string_end(text, pos);
                if (pos == std::string_view::npos) return pos;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return pos + 1;
            }
            ++pos;
        }
        return std::string_view::npos;
    }
    // A number or a literal runs to the next delimiter.
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && !is_space(text[pos])) ++pos;
    return pos;
}

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

std::optional<char32_t> read_hex4(std::string_view text, std::size_t pos) {
    if (pos + 4 > text.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned digit = hex_value(text[pos + i]);
        if (digit > 15) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

/// Whether the key text `key` (quotes included) spells `name`.
bool key_is(std::string_view key, std::string_view name) {
    const std::string_view inner = key.substr(1, key.size() - 2);
    if (inner.find('\\') == std::string_view::npos) return inner == name;
    std::string decoded;
    return decode_string(key, decoded) && decoded == name;
}

}  // namespace

std::optional<std::string_view> member_text(std::string_view object, std::string_view name) {
    std::size_t pos = skip_space(object, 0);
    if (pos >= object.size() || object[pos] != '{') return std::nullopt;
    pos = skip_space(object, pos + 1);
    while (pos < object.size() && object[pos] == '"') {
        const std::size_t key_end = string_end(object, pos);
        if (key_end == std::string_view::npos) return std::nullopt;
        const std::string_view key = object.substr(pos, key_end - pos);
        pos = skip_space(object, key_end);
        if (pos >= object.size() || object[pos] != ':') return std::nullopt;
        const std::size_t start = skip_space(object, pos + 1);
        const std::size_t end = value_end(object, start);
        if (end == std::string_view::npos || end == start) return std::nullopt;
        if (key_is(key, name)) return object.substr(start, end - start);
        pos = skip_space(object, end);
        if (pos >= object.size() || object[pos] != ',') return std::nullopt;
        pos = skip_space(object, pos + 1);
    }
    return std::nullopt;
}

bool decode_string(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    return unescape_into(text.substr(1, text.size() - 2), out);
}

bool unescape_into(std::string_view inner, std::string& out) {
    out.clear();
    out.reserve(inner.size());
    std::size_t pos = 0;
    while (pos < inner.size()) {
        const auto escape = inner.find('\\', pos);
        if (escape == std::string_view::npos) {
            out.append(inner.substr(pos));
            break;
        }
        out.append(inner.substr(pos, escape - pos));
        if (escape + 1 >= inner.size()) return false;
        const char kind = inner[escape + 1];
        pos = escape + 2;
        switch (kind) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto unit = read_hex4(inner, pos);
                if (!unit) return false;
                pos += 4;
                char32_t code = *unit;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    const auto low =
                        pos + 1 < inner.size() && inner[pos] == '\\' && inner[pos + 1] == 'u' ? read_hex4(inner, pos + 2) : std::nullopt;
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                        pos += 6;
                    } else {
                        code = 0xFFFD;
                    }
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    code = 0xFFFD;
                }
                shared::append_utf8(out, code);
                break;
            }
            default: return false;
        }
    }
    return true;
}

void string_member(std::string_view object, std::string_view name, std::string& out) {
    out.clear();
    if (const auto text = member_text(object, name)) {
        if (!decode_string(*text, out)) out.clear();
    }
}

std::string string_member(std::string_view object, std::string_view name) {
    std::string out;
    string_member(object, name, out);
    return out;
}

std::vector<std::string> string_elements(std::string_view object, std::string_view name) {
    std::vector<std::string> out;
    const auto array = member_text(object, name);
    if (!array) return out;
    std::string decoded;
    (void)for_each_element(*array, [&](std::string_view element) {
        if (decode_string(element, decoded)) out.push_back(decoded);
    });
    return out;
}

bool for_each_element(std::string_view text, const std::function<void(std::string_view)>& visit) {
    std::size_t pos = skip_space(text, 0);
    if (pos >= text.size() || text[pos] != '[') return false;
    pos = skip_space(text, pos + 1);
    if (pos < text.size() && text[pos] == ']') return true;
    while (pos < text.size()) {
        const std::size_t end = value_end(text, pos);
        if (end == std::string_view::npos || end == pos) return false;
        visit(text.substr(pos, end - pos));
        pos = skip_space(text, end);
        if (pos < text.size() && text[pos] == ']') return true;
        if (pos >= text.size() || text[pos] != ',') return false;
        pos = skip_space(text, pos + 1);
    }
    return false;
}

}  // namespace brain_store
