// The status page's card must blur what lies behind it. Behind it in the application there is
// only the page's flat colour, on which a blur leaves no trace, so the page is shown here by the
// same engine (WebKitGTK, compositing on, as in the application) over a striped backdrop.
#include "support/background_process.hpp"
#include "support/x_session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Largest minus smallest brightness along part of row `y`.
int spread(const test_support::Screenshot& shot, int y) {
    int low = 255 * 3, high = 0;
    for (int x = shot.width / 4; x < shot.width / 2; ++x) {
        const auto p = shot.at(x, y);
        low = std::min(low, p.r + p.g + p.b);
        high = std::max(high, p.r + p.g + p.b);
    }
    return (high - low) / 3;
}

// Empty when the card is found and its top padding (no text there) shows no stripes.
std::string blur_problems(const test_support::Screenshot& shot) {
    int top = 0;
    while (top < shot.height && spread(shot, top) > 150) ++top;
    if (top == 0) return "no stripes above the card: the backdrop did not load";
    if (top >= shot.height / 2) return "no card found";
    for (int y = top + 3; y < top + 20; ++y) {
        if (const int s = spread(shot, y); s > 30) return fmt::format("stripes show through the card at row {} (spread {})", y, s);
    }
    return {};
}

TEST(StatusPage, CardBlursWhatLiesBehindIt) {
    if (!fs::exists(fs::path(ORVANE_BINARY).parent_path() / "orvane-menubar.so")) {
        GTEST_SKIP() << "the menu-bar module is not built (ORVANE_GUI=OFF)";
    }
    auto session = test_support::XSession::start();
    ASSERT_TRUE(session) << session.error();
    shared::ChildProcess::Options options;
    options.env_overrides = {"GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    options.env_removals = {"WAYLAND_DISPLAY", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};
    // Debian's own Python, which has the GTK and WebKit bindings.
    auto probe = test_support::BackgroundProcess::start(
        {"/usr/bin/python3", ORVANE_SOURCE_DIR "/tests/menu_bar/backdrop_probe.py", ORVANE_SOURCE_DIR "/assets/index.html"}, options);
    ASSERT_TRUE(probe) << probe.error();
    std::string window;
    ASSERT_TRUE(test_support::eventually(
        [&] {
            const auto out = probe->out();
            if (!out.starts_with("ready ") || !out.ends_with('\n')) return false;
            window = out.substr(6, out.size() - 7);
            return true;
        },
        60s))
        << probe->err();

    std::optional<test_support::Screenshot> shot;
    std::string problem = "no screenshot";
    const bool blurred = test_support::eventually(
        [&] {
            shot = test_support::screenshot(window);
            problem = shot ? blur_problems(*shot) : "no screenshot";
            return problem.empty();
        },
        60s);
    const auto path = fs::current_path() / "gui-shots" / "card-over-stripes.png";
    if (shot) test_support::save_png(*shot, path);
    EXPECT_TRUE(blurred) << problem << " (see " << path << ")";
}

}  // namespace
