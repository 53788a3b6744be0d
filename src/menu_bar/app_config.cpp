/*
 * Builds the fixed configuration: every compiled-in asset it needs is looked up by path first,
 * then the identity, main window, icons, tray and menu are filled from constants. The first
 * missing asset ends the build with an error naming it. The same build can run on its own thread
 * with an 8 MiB stack.
 */
#include "menu_bar/app_config.hpp"

#include "menu_bar/stack_thread.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace menu_bar {
namespace {

constexpr std::string_view product_name = "Kestrine Mission Control";

// Returns the assets in the order of `paths`; the first path with no asset ends the lookup, and
// its name goes into the error.
std::expected<std::vector<const Asset*>, std::string> assets(std::initializer_list<std::string_view> paths) {
    std::vector<const Asset*> found;
    for (const auto path : paths) {
        const Asset* asset = find_asset(path);
        if (asset == nullptr) return std::unexpected(fmt::format("compiled-in asset \"{}\" is missing", path));
        found.push_back(asset);
    }
    return found;
}

}  // namespace

std::expected<AppConfig, std::string> build_app_config() {
    auto page = assets({"index.html"});
    if (!page) return std::unexpected(page.error());
    auto window_icons = assets({"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"});
    if (!window_icons) return std::unexpected(window_icons.error());
    auto tray_images = assets({"icons/tray-16.png", "icons/tray-22.png", "icons/tray-32.png", "icons/tray-44.png"});
    if (!tray_images) return std::unexpected(tray_images.error());
    auto template_images = assets({"icons/tray-template.png", "icons/tray-template@2x.png"});
    if (!template_images) return std::unexpected(template_images.error());

    AppConfig config;
    config.identity = {
        .product_name = product_name,
        .package_name = "orvane-helper",
        .version = ORVANE_VERSION,
        .description =
            "Kestrine Mission Control — local helper for the Kestrine Project new-tab extension "
            "and desktop sync",
        .identifier = "com.kestrineproject.helper",
        .copyright = "Copyright 2026 Kestrine Project",
    };
    // The page list holds one path, so its front is the index page.
    config.window = {.label = "main", .title = product_name, .page = page->front(), .width = 800, .height = 600};
    config.window_icons = std::move(*window_icons);
    config.tray = {
        .identifier = "orvane-helper-tray",
        .tooltip = product_name,
        .icon_name = "orvane-helper",
        .images = std::move(*tray_images),
        .template_images = std::move(*template_images),
    };
    // The row with an empty id is a separator; the application removes the start-at-login row when
    // its services cannot read or set the choice.
    config.menu = {
        {"open", "Open Kestrine Mission Control", ""},
        {"", "", ""},
        {"about", "About Kestrine Mission Control", ""},
        {start_at_login_item, "Start at login", "", MenuToggle::checkmark},
        {"quit", "Quit", "CmdOrCtrl+Q"},
    };
    return config;
}

std::expected<AppConfig, std::string> build_app_config_on_large_stack() {
    constexpr std::size_t stack_size = 8 * 1024 * 1024;
    // Starts as an error, so it holds a value only once the thread's build has assigned one.
    std::expected<AppConfig, std::string> config = std::unexpected(std::string("not built"));
    const auto ran = run_on_thread_with_stack(stack_size, [&config] { config = build_app_config(); });
    // The thread could not be run: its reason is returned instead of a configuration.
    if (!ran) return std::unexpected(ran.error());
    return config;
}

}  // namespace menu_bar
