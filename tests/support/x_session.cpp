#include "support/x_session.hpp"

#include "shared/process.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace test_support {
namespace {

using namespace std::chrono_literals;

// Xvfb writes the display number it picked to standard output (-displayfd 1) once it accepts
// connections; picking a free number itself avoids clashing with other sessions on the machine.
std::expected<std::string, std::string> display_number(BackgroundProcess& server) {
    std::string number;
    if (!eventually(
            [&] {
                number = server.out();
                return number.find('\n') != std::string::npos || !server.running();
            },
            30s)) {
        return std::unexpected(std::string("Xvfb did not report its display"));
    }
    if (number.find('\n') == std::string::npos) return std::unexpected("Xvfb ended: " + server.err());
    return ":" + number.substr(0, number.find('\n'));
}

}  // namespace

std::expected<XSession, std::string> XSession::start(XembedTray tray_kind) {
    XSession session;
    auto server = BackgroundProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-noreset", "-nolisten", "tcp"});
    if (!server) return std::unexpected(server.error());
    session.programs_.push_back(std::move(*server));
    auto display = display_number(session.programs_.back());
    if (!display) return std::unexpected(display.error());
    session.display_ = *display;

    if (const char* old = std::getenv("DISPLAY")) session.saved_display_ = old;
    ::setenv("DISPLAY", session.display_.c_str(), 1);
    session.owns_env_ = true;

    auto wm = BackgroundProcess::start({"openbox"});
    if (!wm) return std::unexpected(wm.error());
    session.programs_.push_back(std::move(*wm));
    if (!eventually([] { return x_tool({"wmctrl", "-m"}).has_value(); }, 30s)) {
        return std::unexpected("openbox did not start: " + session.programs_.back().err());
    }

    if (tray_kind == XembedTray::absent) return session;
    auto tray = BackgroundProcess::start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                          "--SetDockType", "true", "--transparent", "false"});
    if (!tray) return std::unexpected(tray.error());
    session.programs_.push_back(std::move(*tray));
    if (!eventually([] { return !visible_windows("^panel$").empty(); }, 30s)) {
        return std::unexpected("trayer did not start: " + session.programs_.back().err());
    }
    return session;
}

XSession::XSession(XSession&& other) noexcept
    : display_(std::move(other.display_)),
      saved_display_(std::move(other.saved_display_)),
      programs_(std::move(other.programs_)),
      owns_env_(std::exchange(other.owns_env_, false)) {}

XSession::~XSession() {
    while (!programs_.empty()) programs_.pop_back();
    if (!owns_env_) return;
    if (saved_display_)
        ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

std::optional<std::string> x_tool(const std::vector<std::string>& argv) {
    auto result = shared::run_process(argv);
    if (!result || !result->succeeded()) return std::nullopt;
    return std::move(result->out);
}

Screenshot::Pixel Screenshot::at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    const auto byte = [&](std::size_t k) { return static_cast<int>(static_cast<unsigned char>(rgb[i + k])); };
    return {byte(0), byte(1), byte(2)};
}

std::optional<Screenshot> screenshot(const std::string& window) {
    // A binary PPM carries its own size: "P6\n<w> <h>\n255\n" and then the pixels.
    const auto ppm = x_tool({"import", "-window", window, "-depth", "8", "ppm:-"});
    if (!ppm) return std::nullopt;
    std::istringstream header(*ppm);
    std::string magic;
    int max_value = 0;
    Screenshot shot;
    header >> magic >> shot.width >> shot.height >> max_value;
    if (!header || magic != "P6" || max_value != 255 || shot.width <= 0 || shot.height <= 0) return std::nullopt;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    const auto size = static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height) * 3;
    if (ppm->size() < start + size) return std::nullopt;
    shot.rgb = ppm->substr(start, size);
    return shot;
}

void save_png(const Screenshot& shot, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string ppm = fmt::format("P6\n{} {}\n255\n", shot.width, shot.height) + shot.rgb;
    (void)shared::run_process({"convert", "ppm:-", path.string()}, {.input = ppm});
}

std::vector<std::string> search_windows(const std::vector<std::string>& criteria) {
    std::vector<std::string> argv = {"xdotool", "search"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    std::vector<std::string> ids;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto result = shared::run_process(argv);
        if (!result) return ids;
        // Nothing found is status 1 and silence; an X error says so on standard error.
        if (!result->succeeded() && !result->err.empty()) continue;
        std::istringstream lines(result->out);
        for (std::string id; std::getline(lines, id);) {
            if (!id.empty()) ids.push_back(id);
        }
        return ids;
    }
    return ids;
}

std::vector<std::string> visible_windows(const std::string& title_regex) {
    return search_windows({"--onlyvisible", "--name", title_regex});
}

std::optional<WindowGeometry> window_geometry(const std::string& window) {
    const auto out = x_tool({"xdotool", "getwindowgeometry", "--shell", window});
    if (!out) return std::nullopt;
    WindowGeometry g;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto name = line.substr(0, eq);
        int value = 0;
        std::from_chars(line.data() + eq + 1, line.data() + line.size(), value);
        if (name == "X")
            g.x = value;
        else if (name == "Y")
            g.y = value;
        else if (name == "WIDTH")
            g.width = value;
        else if (name == "HEIGHT")
            g.height = value;
    }
    return g;
}

}  // namespace test_support
