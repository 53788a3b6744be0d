#include "menu_bar/api_state.hpp"

#include <mutex>

namespace menu_bar {
namespace {

std::mutex state_mutex;
ApiState state;

constexpr std::string_view record_prefix = "[orvane-helper] ";

}  // namespace

void note_server_record(sync_server::LogLevel level, std::string_view text) {
    if (text.starts_with(record_prefix)) text.remove_prefix(record_prefix.size());
    const std::lock_guard lock(state_mutex);
    // The server records exactly one "listening" line when it binds; every warning means it is
    // not (or no longer) serving, and so does its clean end.
    if (level == sync_server::LogLevel::info && text.find("listening on") != std::string_view::npos) {
        state = {ApiState::Phase::serving, {}};
    } else if (level == sync_server::LogLevel::warning || text.find("exited") != std::string_view::npos) {
        state = {ApiState::Phase::stopped, std::string(text)};
    }
}

ApiState api_state() {
    const std::lock_guard lock(state_mutex);
    return state;
}

}  // namespace menu_bar
