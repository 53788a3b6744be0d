#include "shared/json/writer.hpp"

#include <fmt/format.h>

#include <iterator>

namespace shared {

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        }
    }
    out.append(text.substr(plain_from));
    out += '"';
}

void append_json_float(std::string& out, double value) {
    const auto start = out.size();
    fmt::format_to(std::back_inserter(out), "{}", value);
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

void append_json_pretty(std::string& out, const Json& value, std::size_t indent) {
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (const auto& [name, member] : value.items()) {
                if (!first) out += ",\n";
                first = false;
                out.append(indent + 2, ' ');
                append_json_string(out, name);
                out += ": ";
                append_json_pretty(out, member, indent + 2);
            }
            out += '\n';
            out.append(indent, ' ');
            out += '}';
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ",\n";
                first = false;
                out.append(indent + 2, ' ');
                append_json_pretty(out, element, indent + 2);
            }
            out += '\n';
            out.append(indent, ' ');
            out += ']';
            return;
        }
        case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: out += fmt::format_int(value.get<std::int64_t>()).str(); return;
        case Json::value_t::number_unsigned: out += fmt::format_int(value.get<std::uint64_t>()).str(); return;
        case Json::value_t::number_float: append_json_float(out, value.get<double>()); return;
        default: out += "null"; return;
    }
}

}  // namespace shared
