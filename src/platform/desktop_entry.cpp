#include "platform/desktop_entry.hpp"

#include "shared/files.hpp"
#include "shared/text.hpp"

#include <algorithm>
#include <unordered_set>

namespace platform {
namespace {

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string unescape_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:  // not an escape: kept as written
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

}  // namespace

bool DesktopEntry::listed() const {
    return type == "Application" && !no_display && !hidden && !name.empty() && shared::is_valid_utf8(name);
}

DesktopEntry parse_desktop_entry(std::string_view text) {
    DesktopEntry entry;
    bool in_main_group = false, seen_main_group = false;
    std::unordered_set<std::string> seen_keys;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = trim_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the first [Desktop Entry] group describes the application; actions and
            // other groups carry their own Name keys.
            in_main_group = line == "[Desktop Entry]" && !seen_main_group;
            seen_main_group = seen_main_group || in_main_group;
            continue;
        }
        const auto equals = line.find('=');
        if (!in_main_group || equals == std::string_view::npos) continue;
        const std::string key(trim_blanks(line.substr(0, equals)));
        if (!seen_keys.insert(key).second) continue;
        const std::string value = unescape_value(trim_blanks(line.substr(equals + 1)));
        if (key == "Type")
            entry.type = value;
        else if (key == "Name")
            entry.name = value;
        else if (key == "Icon")
            entry.icon = value;
        else if (key == "NoDisplay")
            entry.no_display = value == "true";
        else if (key == "Hidden")
            entry.hidden = value == "true";
    }
    return entry;
}

std::vector<DesktopEntry> scan_desktop_entries(const std::vector<std::filesystem::path>& data_dirs) {
    namespace fs = std::filesystem;
    std::vector<DesktopEntry> entries;
    std::unordered_set<std::string> ids;
    for (const auto& data_dir : data_dirs) {
        const fs::path root = data_dir / "applications";
        std::error_code ec;
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
        // Sorted within a folder so that two entries claiming one id resolve the same way every time.
        std::vector<fs::path> files;
        for (; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
        }
        std::ranges::sort(files);
        for (const auto& file : files) {
            std::string id = file.lexically_relative(root).generic_string();
            std::ranges::replace(id, '/', '-');
            if (!ids.insert(id).second) continue;
            const auto text = shared::read_file(file);
            if (!text) continue;
            auto entry = parse_desktop_entry(*text);
            entry.id = std::move(id);
            entry.file = file;
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::optional<DesktopEntry> find_desktop_entry(const std::vector<DesktopEntry>& entries, std::string_view target) {
    const bool by_id = target.find('.') != std::string_view::npos;
    const std::string id = by_id && !target.ends_with(".desktop") ? std::string(target) + ".desktop" : std::string(target);
    for (const auto& entry : entries) {
        if (entry.listed() && (by_id ? entry.id == id : entry.name == target)) return entry;
    }
    return std::nullopt;
}

}  // namespace platform
