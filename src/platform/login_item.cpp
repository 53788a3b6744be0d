#include "platform/login_item.hpp"

#include "shared/atomic_file.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/text.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view entry_name = "com.kestrineproject.helper.desktop";

fs::path xdg_config_home() {
    if (auto value = shared::env_bytes("XDG_CONFIG_HOME"); value && value->starts_with('/')) return *value;
    return shared::home_or_fallback() / ".config";
}

std::vector<fs::path> xdg_config_dirs() {
    std::vector<fs::path> dirs;
    const auto value = shared::env_bytes("XDG_CONFIG_DIRS").value_or("");
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (const auto item = rest.substr(0, colon); item.starts_with('/')) dirs.emplace_back(item);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (dirs.empty()) dirs.emplace_back("/etc/xdg");
    return dirs;
}

bool system_entry_exists() {
    for (const auto& dir : xdg_config_dirs()) {
        if (::access((dir / "autostart" / entry_name).c_str(), F_OK) == 0) return true;
    }
    return false;
}

/// A desktop entry's string value (TryExec takes the path as it is, with the format's escapes).
std::string entry_string(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

/// A desktop entry's Exec argument. An Exec value is read twice: first as a string (where
/// "\\", "\n", "\t" and "\r" stand for a backslash, a line feed, a tab and a carriage
/// return, and "%%" for a "%"), then split into arguments, where a quoted argument escapes
/// '"', '`', '$' and '\\' with a backslash. So the path is quoted for the second reading and the
/// result escaped for the first: a backslash in the path becomes four, a '$' becomes "\\$",
/// and a line break can never start another line of the entry. Takes a path that
/// `why_not_in_entry` accepts.
std::string exec_argument(std::string_view path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A field code starts with '%': a literal one is written twice.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return entry_string(quoted);
}

/// Why `path` cannot be written into a desktop entry, or nothing when it can: an entry is
/// UTF-8 text whose values hold no control characters other than the escaped ones above.
std::optional<std::string> why_not_in_entry(std::string_view path) {
    if (!shared::is_valid_utf8(path)) return "it is not valid UTF-8";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f) return "it holds a control character";
    }
    return std::nullopt;
}

std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

/// Whether an entry's text switches it off: Hidden=true or X-GNOME-Autostart-enabled=false.
bool entry_is_off(std::string_view text) {
    const auto has_line = [&](std::string_view line) {
        for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
            const bool starts = at == 0 || text[at - 1] == '\n';
            const auto end = at + line.size();
            const bool ends = end == text.size() || text[end] == '\n' || text[end] == '\r';
            if (starts && ends) return true;
        }
        return false;
    };
    return has_line("Hidden=true") || has_line("X-GNOME-Autostart-enabled=false");
}

}  // namespace

fs::path login_item_path(Os os) {
    if (os == Os::macos) return shared::home_or_fallback() / "Library/LaunchAgents/com.kestrineproject.helper.plist";
    return xdg_config_home() / "autostart" / entry_name;
}

std::string login_item_text(Os os, StartAtLogin choice, const fs::path& program) {
    if (os == Os::macos) {
        return fmt::format(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>com.kestrineproject.helper</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>{}</string>\n"
            "    <string>--background</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "  <key>ProcessType</key>\n"
            "  <string>Interactive</string>\n"
            "</dict>\n"
            "</plist>\n",
            xml_escaped(shared::utf8_lossy(program.native())));
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestrine Mission Control\n"
        "Comment=Starts the helper's tray icon and sync API at login, without its window\n";
    // The hiding entry names no program: were it skipped once its program went, a package's
    // entry it hides would start again against the user's choice.
    if (choice == StartAtLogin::off) return text + "Hidden=true\n";
    // Once the program is gone (the package removed) the session skips the entry instead of
    // failing to start it at every login and listing it as broken.
    text += fmt::format("TryExec={}\n", entry_string(shared::utf8_lossy(program.native())));
    return text + fmt::format("Exec={} --background\nIcon=com.kestrineproject.helper\nTerminal=false\nNoDisplay=true\n",
                              exec_argument(shared::utf8_lossy(program.native())));
}

StartAtLogin start_at_login(Os os) {
    const auto file = login_item_path(os);
    if (auto text = shared::read_file(file)) {
        if (os == Os::macos) return StartAtLogin::on;
        return entry_is_off(*text) ? StartAtLogin::off : StartAtLogin::on;
    }
    if (os == Os::linux_desktop && system_entry_exists()) return StartAtLogin::on;
    return StartAtLogin::off;
}

std::expected<void, std::string> set_start_at_login(StartAtLogin choice, const fs::path& program, Os os) {
    const auto file = login_item_path(os);
    // Where the package's entry starts the helper, the per-user file is only ever its hiding
    // override: switching on removes that, and leaves no copy of the entry behind.
    const bool package_entry = os == Os::linux_desktop && system_entry_exists();
    const bool write = package_entry ? choice == StartAtLogin::off : choice == StartAtLogin::on;
    if (!write) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("remove {}: {}", shared::utf8_lossy(file.native()), shared::errno_description(errno)));
        }
        return {};
    }
    if (os == Os::linux_desktop && choice == StartAtLogin::on) {
        if (const auto why = why_not_in_entry(program.native())) {
            return std::unexpected(fmt::format("cannot start {} at login: {}", shared::utf8_lossy(program.native()), *why));
        }
    }
    if (auto made = shared::make_dirs(file.parent_path()); !made) {
        return std::unexpected(fmt::format("create {}: {}", shared::utf8_lossy(file.parent_path().native()), made.error()));
    }
    if (auto written = shared::write_file_atomically(file, login_item_text(os, choice, program), 0644); !written) {
        return std::unexpected(fmt::format("write {}: {}", shared::utf8_lossy(file.native()), written.error()));
    }
    return {};
}

}  // namespace platform
