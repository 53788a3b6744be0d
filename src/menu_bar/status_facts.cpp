/*
 * Gathers the status window's facts into one JSON object: the version, how the local API stands,
 * the brain store file's path and size, the browsers' host lines, and an MCP client configuration
 * for this executable. The API part checks this process's own state first and probes the port only
 * when it neither serves nor is starting, so only that branch can wait out the 500 ms probe limit.
 * status_facts assembles the helpers' pieces and turns any exception into an empty object.
 */
#include "menu_bar/status_facts.hpp"

#include "brain_store/store_file.hpp"
#include "installer/survey.hpp"
#include "menu_bar/api_port.hpp"
#include "platform/paths.hpp"
#include "shared/files.hpp"
#include "shared/json/json.hpp"
#include "shared/peers.hpp"
#include "shared/version.hpp"
#include "shared/text.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

namespace menu_bar {

// The path goes through utf8_lossy, so a path that is not UTF-8 still gives valid JSON text; a
// failed dump gives an empty string.
std::string mcp_client_config(const std::filesystem::path& program) {
    const shared::Json config{
        {"mcpServers", {{"orvane-helper", {{"command", shared::utf8_lossy(program.native())}, {"args", shared::Json::array({"--mcp"})}}}}}};
    return shared::dump_pretty(config).value_or("");
}
namespace {

using namespace std::chrono_literals;

constexpr unsigned short api_port = shared::sync_port;

// Decimal units with steps at 1000: 1536 gives "1.5 kB", 2500000 gives "2.5 MB", and 3000000000
// gives "3.00 GB".
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    if (bytes < 1000 * 1000) return fmt::format("{:.1f} kB", static_cast<double>(bytes) / 1e3);
    if (bytes < 1000ull * 1000 * 1000) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
    return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9);
}

shared::Json api_facts() {
    const auto own = api_state();
    const auto answer = [](std::string_view state, std::string_view pill, std::string text) {
        return shared::Json{{"state", state}, {"pill", pill}, {"text", std::move(text)}};
    };
    if (own.phase == ApiState::Phase::serving) {
        return answer("serving", "helper online", fmt::format("This copy serves the local API on 127.0.0.1:{}.", api_port));
    }
    if (own.phase == ApiState::Phase::starting) return answer("starting", "starting", "The local API is starting.");
    // Reached only when this process neither serves nor starts; waits at most 500 ms for the
    // port's holder to answer.
    const auto holder = who_holds_port(api_port, 500ms);
    // Another copy of this program means "elsewhere", an unrelated program means "blocked", and
    // nobody falls through to "down" with this process's own reason.
    switch (holder.kind) {
        case PortHolder::Kind::this_program:
            if (holder.another_user) {
                return answer("elsewhere", "API held by another user",
                              fmt::format("Another user of this computer runs Kestrine Mission Control ({}), which holds port {} "
                                          "and serves only that user's programs; the local API is not available to yours.",
                                          holder.version, api_port));
            }
            return answer("elsewhere", "API served by another copy",
                          fmt::format("Another copy of Kestrine Mission Control ({}) serves the local API on port {}; "
                                      "this copy does not.",
                                      holder.version, api_port));
        case PortHolder::Kind::another_program:
            if (holder.another_user) {
                return answer("blocked", "API offline",
                              fmt::format("A program of another user of this computer holds port {}, so the local API is not "
                                          "available.",
                                          api_port));
            }
            return answer("blocked", "API offline",
                          fmt::format("Another program holds port {}, so the local API is not available.", api_port));
        case PortHolder::Kind::nobody: break;
    }
    return answer("down", "API offline", fmt::format("The local API is not running: {}", own.reason.empty() ? "it stopped" : own.reason));
}

std::string store_fact() {
    // Finding the store may move the helper data folder to its XDG place once; the sync server
    // does that as it starts, and a second mover racing it could leave it the old, empty path.
    if (api_state().phase == ApiState::Phase::starting) return "Brain store: looking for it";
    const auto file = brain_store::data_dir() / brain_store::store_file_name;
    const auto shown = shared::utf8_lossy(file.native());
    struct stat info {};
    // A missing file is normal before the store is first created; any other stat error is shown
    // with its errno description.
    if (::stat(file.c_str(), &info) != 0) {
        if (errno == ENOENT) return fmt::format("Brain store: {} (not created yet)", shown);
        return fmt::format("Brain store: {} (cannot be read: {})", shown, shared::errno_description(errno));
    }
    return fmt::format("Brain store: {} ({})", shown, size_text(static_cast<std::uint64_t>(info.st_size)));
}

shared::Json browser_facts() {
    auto lines = shared::Json::array();
    // First one line per native-messaging host found, then the sandbox notes.
    for (const auto& found : installer::find_native_messaging_hosts()) lines.push_back(installer::status_line(found));
    for (auto& note : installer::sandbox_notes()) lines.push_back(std::move(note));
    return lines;
}

}  // namespace

std::string status_facts() {
    try {
        // Building the object calls every helper, so this line alone may take up to the port-probe
        // limit.
        shared::Json facts{{"version", shared::version_text}, {"api", api_facts()}, {"store", store_fact()}, {"browsers", browser_facts()}};
        // What an assistant's configuration needs to start this very copy's tool server.
        if (const auto program = platform::executable_path()) facts["mcp"] = mcp_client_config(*program);
        // A failed dump yields "{}", which the status feed ignores because it shows only results
        // longer than two characters.
        return shared::dump_compact(facts).value_or("{}");
    } catch (const std::exception&) {
        // Out of memory while gathering: the window keeps what it shows.
        return "{}";
    }
}

}  // namespace menu_bar
