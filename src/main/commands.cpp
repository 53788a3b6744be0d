#include "main/commands.hpp"

#include "installer/installer.hpp"
#include "installer/uninstaller.hpp"
#include "platform/browser_folders.hpp"
#include "platform/data_folders.hpp"
#include "shared/diagnostics.hpp"
#include "shared/outgoing.hpp"
#include "shared/text.hpp"
#include "shared/version.hpp"

#include <fmt/format.h>

#include <unistd.h>

namespace orvane {
namespace {

void print_list(std::string& out, const std::vector<std::string>& lines) {
    for (const auto& line : lines) out += fmt::format("  {}\n", line);
}

std::string browser_names() {
    std::string names;
    const auto browsers = platform::browser_folders(platform::native_os);
    for (std::size_t i = 0; i < browsers.size(); ++i) {
        if (i > 0) names += i + 1 == browsers.size() ? " and " : ", ";
        names += browsers[i].label;
    }
    return names;
}

}  // namespace

int run_installer(const std::optional<std::string>& extension_id) {
    const auto written = installer::install_native_messaging_host(extension_id);
    if (!written) {
        (void)shared::write_outgoing(STDERR_FILENO, fmt::format("Install failed: {}\n", written.error()));
        return 1;
    }
    std::string out = "Native messaging host manifest installed at:\n";
    print_list(out, *written);
    out += "\nNext: load the Orvane New Tab extension in your browser,\n";
    out += "then open a new tab. The helper should appear online.\n";
    (void)shared::write_outgoing(STDOUT_FILENO, std::move(out));
    return 0;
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
        "       orvane-helper --install-nm-host [EXTENSION-ID]\n"
        "       orvane-helper --uninstall-nm-host\n"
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
        "  --install-nm-host [ID]  let {} start this program for the\n"
        "                          Orvane New Tab extension and, if given, the extension ID\n"
        "                          (32 letters a to p); writes one manifest per browser\n"
        "  --uninstall-nm-host     remove the manifests that name this program, and say which\n"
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
