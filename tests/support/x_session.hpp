#pragma once

#include "support/background_process.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// Whether an X session runs an XEmbed system tray.
enum class XembedTray { running, absent };

/// A private X display for GUI tests: Xvfb, a window manager (openbox, so windows close and
/// minimize as a user would do it) and, unless told otherwise, a system-tray host (trayer).
/// While the session lives, DISPLAY in this process names it, so X tools run from the test act
/// on it.
class XSession {
public:
    [[nodiscard]] static std::expected<XSession, std::string> start(XembedTray tray = XembedTray::running);

    XSession(XSession&& other) noexcept;
    XSession& operator=(XSession&&) = delete;
    ~XSession();

    [[nodiscard]] const std::string& display() const noexcept { return display_; }

private:
    XSession() = default;
    std::string display_;
    std::optional<std::string> saved_display_;
    std::vector<BackgroundProcess> programs_;  // ended in reverse order of start
    bool owns_env_ = false;
};

/// Output of an X tool run against the session (DISPLAY from the environment); nothing when it
/// fails.
[[nodiscard]] std::optional<std::string> x_tool(const std::vector<std::string>& argv);

/// An RGB screenshot.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb;  ///< 3 bytes per pixel, rows top to bottom

    struct Pixel {
        int r, g, b;
    };
    [[nodiscard]] Pixel at(int x, int y) const;
};

/// The content of one window (root for the whole screen); nothing when it cannot be taken.
[[nodiscard]] std::optional<Screenshot> screenshot(const std::string& window);

/// Saves a screenshot as PNG (for people reading a failed run).
void save_png(const Screenshot& shot, const std::filesystem::path& path);

/// Ids of the windows `xdotool search` finds with these criteria. A window destroyed while the
/// search runs makes xdotool fail with an X error; such a search is repeated.
[[nodiscard]] std::vector<std::string> search_windows(const std::vector<std::string>& criteria);

/// Ids of the visible windows whose title matches the regular expression.
[[nodiscard]] std::vector<std::string> visible_windows(const std::string& title_regex);

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
[[nodiscard]] std::optional<WindowGeometry> window_geometry(const std::string& window);

}  // namespace test_support
