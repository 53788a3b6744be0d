#include "installer/self_test.hpp"

#include "installer/installer.hpp"
#include "installer/manifest.hpp"
#include "platform/browser_folders.hpp"
#include "platform/paths.hpp"
#include "platform/sandboxed_browsers.hpp"
#include "shared/env.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/peers.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace installer {
namespace {

using namespace std::chrono_literals;

constexpr auto answer_limit = 5s;
constexpr std::size_t reply_cap = shared::browser_message_limit;  // what a browser accepts from a host

// What a browser passes on from the desktop session to the hosts it starts; anything else
// this process was given (a terminal's, a test's) a browser would not pass.
constexpr std::array session_variables{
    "HOME",
    "USER",
    "LOGNAME",
    "PATH",
    "SHELL",
    "LANG",
    "LC_ALL",
    "TMPDIR",
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_STATE_HOME",
    "XDG_CACHE_HOME",
    "DBUS_SESSION_BUS_ADDRESS",
    "ORVANE_BRAIN_DIR",
};

std::vector<std::string> variables_a_browser_drops() {
    std::vector<std::string> drop;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view item(*e);
        const auto name = item.substr(0, item.find('='));
        if (std::ranges::find(session_variables, name) == session_variables.end()) drop.emplace_back(name);
    }
    return drop;
}

bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

/// Reads exactly `want` bytes before the deadline; nothing on end of output or time out.
std::optional<std::string> read_exactly(int fd, std::size_t want, std::chrono::steady_clock::time_point deadline) {
    std::string bytes;
    while (bytes.size() < want) {
        if (!wait_readable(fd, deadline)) return std::nullopt;
        char buffer[8192];
        const auto n = ::read(fd, buffer, std::min(sizeof buffer, want - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

/// Starts `program` as a browser starts a host and asks it "ping"; "working" or why not.
HostCheck ping_host(HostCheck check, const std::string& program, const std::string& origin) {
    auto child = shared::ChildProcess::start(
        {program, origin},
        {.env_overrides = {}, .env_removals = variables_a_browser_drops(), .cwd = std::filesystem::path(program).parent_path()});
    if (!child) {
        check.text = fmt::format("{} could not be started ({})", program, child.error());
        return check;
    }
    const std::string body = R"({"id":1,"method":"ping"})";
    std::uint32_t length = static_cast<std::uint32_t>(body.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame += body;
    if (auto sent = shared::write_all(child->stdin_fd(), frame); !sent) {
        check.text = fmt::format("{} did not read the request ({})", program, sent.error());
        return check;
    }
    const auto deadline = std::chrono::steady_clock::now() + answer_limit;
    const auto header = read_exactly(child->stdout_fd(), sizeof length, deadline);
    std::optional<std::string> reply;
    if (header) {
        std::memcpy(&length, header->data(), sizeof length);
        if (length <= reply_cap) reply = read_exactly(child->stdout_fd(), length, deadline);
    }
    child->close_stdin();
    if (!reply) {
        check.text = fmt::format("no answer from {} within {} s", program, answer_limit.count());
        return check;
    }
    const auto answer = shared::parse_json(*reply);
    if (!answer || !answer->is_object() || answer->value("ok", false) != true) {
        check.text = fmt::format("{} answered, but not as this helper does", program);
        return check;
    }
    check.working = true;
    check.text = "working";
    return check;
}

}  // namespace

namespace {

/// The program a browser would start for the manifest `file`, or why it would start none.
std::expected<std::string, std::string> program_to_start(const std::filesystem::path& file) {
    const auto shown = shared::utf8_lossy(file.native());
    // Read as the browser reads it: a link at the name is followed.
    const auto bytes = shared::read_file(file);
    if (!bytes) return std::unexpected(fmt::format("its manifest {} cannot be read ({})", shown, bytes.error()));
    const auto manifest = shared::parse_json(*bytes);
    if (!manifest || !manifest->is_object()) return std::unexpected(fmt::format("its manifest {} is not JSON", shown));
    const auto text_of = [&](const char* member) {
        const auto it = manifest->find(member);
        return it != manifest->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (text_of("name") != host_name || text_of("type") != "stdio") {
        return std::unexpected(fmt::format("its manifest {} is not one for {} with type \"stdio\"", shown, host_name));
    }
    const auto origin = fmt::format("chrome-extension://{}/", builtin_extension_id);
    const auto origins = manifest->find("allowed_origins");
    if (origins == manifest->end() || !origins->is_array() ||
        std::find(origins->begin(), origins->end(), shared::Json(origin)) == origins->end()) {
        return std::unexpected(fmt::format("origin not allowed: {} is not in the allowed_origins of {}", origin, shown));
    }
    const auto program = text_of("path");
    if (program.empty() || program.front() != '/') return std::unexpected(fmt::format("the path in {} is not an absolute path", shown));
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) {
        return std::unexpected(fmt::format("path missing or not executable: {}", shared::utf8_lossy(program)));
    }
    return program;
}

}  // namespace

HostCheck check_manifest(const std::string& browser, const std::filesystem::path& file) {
    HostCheck check{browser, false, false, {}};
    const auto program = program_to_start(file);
    if (!program) {
        check.text = program.error();
        return check;
    }
    return ping_host(std::move(check), *program, fmt::format("chrome-extension://{}/", builtin_extension_id));
}

std::vector<HostCheck> check_native_messaging_hosts(platform::Os os, std::span<const SystemFolder> system_folders) {
    std::vector<HostCheck> checks;
    const auto file_name = fmt::format("{}.json", host_name);
    const auto home = shared::required_home();
    const std::filesystem::path home_path = home ? std::filesystem::path(*home) : std::filesystem::path();
    const auto base = platform::browser_base_path(os, home_path);
    const auto exists = [](const std::filesystem::path& p) {
        struct stat info {};
        return ::lstat(p.c_str(), &info) == 0;
    };
    for (const auto& browser : platform::browser_folders(os)) {
        const bool installed = platform::browser_installed(os, browser, home_path);
        std::optional<std::filesystem::path> manifest;
        if (home && exists(base / browser.folder / file_name)) manifest = base / browser.folder / file_name;
        for (const auto& system : system_folders) {
            const auto label = browser.label;
            const bool family = label == system.browser || (label.starts_with(system.browser) && label.size() > system.browser.size() &&
                                                            label[system.browser.size()] == ' ');
            if (!manifest && family && exists(std::filesystem::path(system.folder) / file_name)) {
                manifest = std::filesystem::path(system.folder) / file_name;
            }
        }
        if (!manifest) {
            if (installed) checks.push_back({std::string(browser.label), true, false, "no manifest (run orvane-helper --install-nm-host)"});
            continue;
        }
        auto check = check_manifest(std::string(browser.label), *manifest);
        check.installed = installed;
        checks.push_back(std::move(check));
    }
    if (!home) return checks;
    const auto self = platform::executable_path();
    for (const auto& browser : platform::find_sandboxed_browsers(os, home_path)) {
        HostCheck check{browser.label, true, false, {}};
        if (browser.kind == platform::Sandbox::snap) {
            check.text = "a snap browser cannot start native messaging hosts";
        } else if (!browser.host_reachable) {
            check.text =
                fmt::format("cannot start programs outside its sandbox (allow it: {})", platform::flatpak_grant_command(browser.app_id));
        } else if (!exists(browser.manifest_folder / file_name)) {
            check.text = "no manifest (run orvane-helper --install-nm-host)";
        } else {
            // The launcher runs inside the sandbox and cannot be started here: the manifest is
            // checked as the browser reads it, the launcher must be ours, and what it starts
            // outside the sandbox, this program, is started the browser's way.
            const auto program = program_to_start(browser.manifest_folder / file_name);
            const auto launcher = shared::read_file(browser.launcher);
            if (!program) {
                check.text = program.error();
            } else if (!self || *program != browser.launcher.native() || !launcher || *launcher != flatpak_launcher_text(self->native())) {
                check.text = fmt::format("its manifest does not start this program through {} (run orvane-helper --install-nm-host)",
                                         shared::utf8_lossy(browser.launcher.native()));
            } else {
                check = ping_host(std::move(check), self->native(), fmt::format("chrome-extension://{}/", builtin_extension_id));
                if (check.working) check.text = "working (through flatpak-spawn --host)";
            }
        }
        checks.push_back(std::move(check));
    }
    return checks;
}

}  // namespace installer
