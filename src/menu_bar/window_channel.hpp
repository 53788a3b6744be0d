#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace menu_bar {

/// One message between the application and its status window's process: a word, then a space
/// and the rest of the line (text without line breaks, or compact JSON).
struct WindowMessage {
    std::string kind;
    std::string body;
};

/// The application's side and the window's side of their socket: whole lines both ways. A
/// thread of its own reads; `on_message` runs on that thread (hand GUI work to the event loop),
/// and `on_end` once when the other side has gone (or sent nonsense). Owns the descriptor.
class WindowChannel {
public:
    WindowChannel(int fd, std::function<void(WindowMessage)> on_message, std::function<void()> on_end);
    ~WindowChannel();
    WindowChannel(const WindowChannel&) = delete;
    WindowChannel& operator=(const WindowChannel&) = delete;

    /// Sends one message from any thread; false when the other side is gone.
    bool send(std::string_view kind, std::string_view body = {});

private:
    void read_loop();

    int fd_;
    std::function<void(WindowMessage)> on_message_;
    std::function<void()> on_end_;
    std::mutex write_lock_;
    std::thread reader_;
};

}  // namespace menu_bar
