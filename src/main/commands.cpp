#include "main/commands.hpp"

#include "installer/installer.hpp"
#include "installer/self_test.hpp"
#include "installer/survey.hpp"
#include "installer/uninstaller.hpp"
#include "platform/browser_folders.hpp"
#include "platform/data_folders.hpp"
#include "shared/diagnostics.hpp"
#include "shared/env.hpp"
#include "shared/text.hpp"
#include "shared/version.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>

namespace orvane {
namespace {

void print_list(std::string& out, const std::vector<std::string>& lines) {
    for (const auto& line : lines) out += fmt::format("  {}\n", line);
}

/// The browsers served, each once whatever its channels ("Chrome Beta" is Chrome's).
std::string browser_names() {
    std::vector<std::string_view> families;
    for (const auto& browser : platform::browser_folders(platform::native_os)) {
        const auto family = browser.label.substr(0, browser.label.find(' '));
        if (std::ranges::find(families, family) == families.end()) families.push_back(family);
    }
    std::string names;
    for (std::size_t i = 0; i < families.size(); ++i) {
        if (i > 0) names += i + 1 == families.size() ? " and " : ", ";
        names += families[i];
    }
    return names;
}

/// Which browsers the manifests can serve now, and what no manifest can do for a sandboxed one.
std::string installed_browsers_report() {
    std::vector<std::string> found;
    const auto home = shared::home_or_fallback();
    for (const auto& browser : platform::browser_folders(platform::native_os)) {
        if (platform::browser_installed(platform::native_os, browser, home)) found.emplace_back(browser.label);
    }
    std::string out = "\n";
    if (found.empty()) {
        out += "None of these browsers was found on this computer; the manifests are ready for when one is installed.\n";
    } else {
        out += "Browsers found on this computer: ";
        for (std::size_t i = 0; i < found.size(); ++i) out += (i > 0 ? ", " : "") + found[i];
        out += ".\n";
    }
    for (const auto& note : installer::sandbox_notes()) out += note + "\n";
    out += "Check them with: orvane-helper --check-nm-host\n";
    return out;
}

}  // namespace

int run_installer(const std::optional<std::string>& extension_id, const std::optional<std::string>& user_data_dir) {
    installer::InstallOptions options;
    if (user_data_dir) {
        if (user_data_dir->empty()) {
            (void)shared::write_outgoing(STDERR_FILENO, "Install failed: --user-data-dir needs the profile folder\n");
            return 1;
        }
        // The browser takes a relative folder from its own working folder; ours is the one meant.
        std::error_code error;
        options.user_data_dir = std::filesystem::absolute(*user_data_dir, error);
        if (error) options.user_data_dir = *user_data_dir;
    }
    const auto written = installer::install_native_messaging_host(extension_id, platform::native_os, options);
    if (!written) {
        (void)shared::write_outgoing(STDERR_FILENO, fmt::format("Install failed: {}\n", written.error()));
        return 1;
    }
    std::string out = "Native messaging host manifest installed at:\n";
    print_list(out, *written);
    out += "\nNext: load the Orvane New Tab extension in your browser,\n";
    out += "then open a new tab. The helper should appear online.\n";
    if (!user_data_dir) out += installed_browsers_report();
    (void)shared::write_outgoing(STDOUT_FILENO, std::move(out));
    return 0;
}

int run_host_check() {
    const auto checks = installer::check_native_messaging_hosts();
    std::string out;
    bool all_work = true;
    for (const auto& check : checks) {
        out += fmt::format("{}: {}{}\n", check.browser, check.text, check.installed ? "" : " (browser not installed)");
        if (check.installed && !check.working) all_work = false;
    }
    if (checks.empty()) out += "No browser was found and no manifest names this helper.\n";
    (void)shared::write_outgoing(STDOUT_FILENO, std::move(out));
    return all_work ? 0 : 1;
}

int run_uninstaller() {
    const auto report = installer::remove_native_messaging_host();
    if (!report) {
        (void)shared::write_outgoing(STDERR_FILENO, fmt::format("Uninstall failed: {}\n", report.error()));
        return 1;
    }
    std::string out;
    if (report->removed.empty()) {
        out += "No native messaging host manifest of this program was found.\n";
    } else {
        out += "Native messaging host manifest removed from:\n";
        print_list(out, report->removed);
    }
    if (!report->left_alone.empty()) {
        out += "Left alone (not this program's):\n";
        print_list(out, report->left_alone);
    }
    (void)shared::write_outgoing(STDOUT_FILENO, std::move(out));
    for (const auto& failure : report->failures) shared::diagnostic("could not remove {}", failure);
    return report->failures.empty() ? 0 : 1;
}

int print_help() {
    const auto data = shared::utf8_lossy(platform::helper_data_place().native());
    const auto log = shared::utf8_lossy(platform::log_file_path().native());
    const auto text = fmt::format(
        "Usage: orvane-helper [--background]\n"
        "       orvane-helper --install-nm-host [EXTENSION-ID] [--user-data-dir DIR]\n"
        "       orvane-helper --uninstall-nm-host\n"
        "       orvane-helper --check-nm-host\n"
        "       orvane-helper --mcp\n"
        "       orvane-helper chrome-extension://EXTENSION-ID/\n"
        "       orvane-helper --help | --version\n"
        "\n"
        "Kestrine Mission Control, the local helper of the Orvane New Tab extension.\n"
        "\n"
        "Modes:\n"
        "  (no argument)           the menu-bar application: tray icon, status window and the\n"
        "                          local API on http://127.0.0.1:7337 (needs a desktop session)\n"
        "  --background            the same without opening the window (how it starts at login)\n"
        "  --install-nm-host [ID]  let {} (every channel)\n"
        "                          start this program for the Orvane New Tab extension and,\n"
        "                          if given, the extension ID\n"
        "                          (32 letters a to p); writes one manifest per browser\n"
        "    --user-data-dir DIR   only for a browser started with --user-data-dir=DIR\n"
        "  --uninstall-nm-host     remove the manifests that name this program, and say which\n"
        "  --check-nm-host         start the helper as each browser would and say whether it\n"
        "                          answers; status 0 when it does for every installed browser\n"
        "  --mcp                   the assistant tool server (Model Context Protocol on standard\n"
        "                          input and output), for desktop AI assistants\n"
        "  chrome-extension://ID/  the browser bridge; the browser starts it this way\n"
        "  --help                  this text\n"
        "  --version               the version\n"
        "\n"
        "Files:\n"
        "  data  {}\n"
        "  log   {}  (the menu-bar application's)\n",
        browser_names(), data, log);
    (void)shared::write_outgoing(STDOUT_FILENO, text);
    return 0;
}

int print_version() {
    (void)shared::write_outgoing(STDOUT_FILENO, fmt::format("orvane-helper {}\n", shared::version_text));
    return 0;
}

}  // namespace orvane
