#include "menu_bar/window_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace menu_bar {
namespace {

// The longest message either side ever sends is the status page's facts (a few kilobytes);
// a line past this is no message of ours.
constexpr std::size_t line_limit = 4 * 1024 * 1024;

}  // namespace

WindowChannel::WindowChannel(int fd, std::function<void(WindowMessage)> on_message, std::function<void()> on_end)
    : fd_(fd), on_message_(std::move(on_message)), on_end_(std::move(on_end)), reader_([this] { read_loop(); }) {}

WindowChannel::~WindowChannel() {
    // Wakes the reader out of its read; it then says nothing more.
    ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

bool WindowChannel::send(std::string_view kind, std::string_view body) {
    std::string line(kind);
    if (!body.empty()) {
        line += ' ';
        // A line break inside would split the message in two.
        for (const char c : body) line += c == '\n' || c == '\r' ? ' ' : c;
    }
    line += '\n';
    const std::lock_guard lock(write_lock_);
    std::string_view rest = line;
    while (!rest.empty()) {
        // The executable ignores SIGPIPE in every mode: a gone reader is an error here.
        const auto n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void WindowChannel::read_loop() {
    std::string pending;
    char buffer[16 * 1024];
    for (;;) {
        const auto n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, end - start);
            start = end + 1;
            const auto space = line.find(' ');
            WindowMessage message{std::string(line.substr(0, space)),
                                  space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1))};
            if (on_message_) on_message_(std::move(message));
        }
        pending.erase(0, start);
        if (pending.size() > line_limit) break;
    }
    if (on_end_) on_end_();
}

}  // namespace menu_bar
