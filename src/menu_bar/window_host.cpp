#include "menu_bar/window_host.hpp"

#include "menu_bar/diagnostic.hpp"
#include "menu_bar/module_api.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace menu_bar {
namespace {

using namespace std::chrono_literals;

// Reopening soon after a close costs nothing; a window left closed gives its memory back.
constexpr int release_window_after_ms = 60'000;
// How long an ended window process gets to go by itself before it is killed.
constexpr auto end_grace = 5s;

// Waits for the window process off the GUI thread: it ends within moments of its socket
// closing; one that does not is killed.
void reap(pid_t pid) {
    std::thread([pid] {
        const auto deadline = std::chrono::steady_clock::now() + end_grace;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR)) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
}

// Puts `fd` at a number above the three standard ones and the window's own, close-on-exec.
int moved_clear_of_child_fds(int fd) {
    if (fd > ORVANE_STATUS_WINDOW_FD) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, ORVANE_STATUS_WINDOW_FD + 1);
    ::close(fd);
    return moved;
}

}  // namespace

struct WindowHost::Child {
    pid_t pid = -1;
    // Declared after the channel, so a check in flight (which answers through the channel)
    // ends before the channel does.
    std::unique_ptr<WindowChannel> channel;
    std::future<void> check;
    ~Child() {
        if (check.valid()) check.wait();
        channel.reset();
        if (pid > 0) reap(pid);
    }
};

WindowHost::WindowHost(std::string program, WindowHostServices services)
    : program_(std::move(program)), services_(std::move(services)), release_timer_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (!shown_) end();
    });
}

WindowHost::~WindowHost() {
    release_timer_.Stop();
    end();
}

void WindowHost::show() {
    release_timer_.Stop();
    if (!child_) start();
    if (!child_) return;
    shown_ = true;
    child_->channel->send("show");
}

void WindowHost::hide() {
    if (!child_) return;
    shown_ = false;
    child_->channel->send("hide");
    release_timer_.StartOnce(release_window_after_ms);
}

void WindowHost::set_close_action(CloseAction action, std::string_view notice) {
    action_ = action;
    notice_ = notice;
    if (child_) send_close_action();
}

void WindowHost::send_close_action() {
    child_->channel->send("close-action", (action_ == CloseAction::quit ? "quit " : "hide ") + notice_);
}

void WindowHost::start() {
    if (program_.empty()) {
        diagnostic("cannot show the status window: this program's path is not known");
        return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        diagnostic("cannot show the status window: no socket for its process ({})", std::strerror(errno));
        return;
    }
    // Neither end may leak into a process started meanwhile by another thread (a browser
    // check), or the window would never see the application go.
    const int ours = moved_clear_of_child_fds(pair[0]);
    const int theirs = moved_clear_of_child_fds(pair[1]);
    if (ours < 0 || theirs < 0) {
        if (ours >= 0) ::close(ours);
        if (theirs >= 0) ::close(theirs);
        diagnostic("cannot show the status window: no socket for its process");
        return;
    }
    ::fcntl(ours, F_SETFD, FD_CLOEXEC);
    ::fcntl(theirs, F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto another number clears close-on-exec on the copy only.
    posix_spawn_file_actions_adddup2(&actions, theirs, ORVANE_STATUS_WINDOW_FD);
    std::string flag = ORVANE_STATUS_WINDOW_FLAG;
    char* argv[] = {program_.data(), flag.data(), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (failed != 0) {
        ::close(ours);
        diagnostic("cannot start the status window's process: {}", std::strerror(failed));
        return;
    }

    auto child = std::make_unique<Child>();
    child->pid = pid;
    Child* raw = child.get();
    child->channel = std::make_unique<WindowChannel>(
        ours,
        [this, raw](WindowMessage message) {
            // Answered here, off the GUI thread: the facts take a moment.
            if (message.kind == "facts?") {
                raw->channel->send("facts", services_.status_facts ? services_.status_facts() : std::string("{}"));
            } else {
                CallAfter([this, raw, message = std::move(message)] {
                    if (child_.get() != raw) return;
                    on_message(message);
                });
            }
        },
        [this, raw] {
            CallAfter([this, raw] {
                if (child_.get() == raw) end();
            });
        });
    child_ = std::move(child);
    send_close_action();
}

void WindowHost::on_message(WindowMessage message) {
    if (message.kind == "hidden") {
        shown_ = false;
        release_timer_.StartOnce(release_window_after_ms);
    } else if (message.kind == "quit") {
        if (services_.quit) services_.quit();
    } else if (message.kind == "check?") {
        // One check at a time; it takes seconds, so off the GUI thread. The process's record
        // waits for it before the socket closes.
        if (child_->check.valid() && child_->check.wait_for(0s) != std::future_status::ready) return;
        child_->check = std::async(std::launch::async, [this, channel = child_->channel.get()] {
            channel->send("check", services_.check_browsers ? services_.check_browsers() : R"({"ok":false,"lines":[]})");
        });
    }
}

void WindowHost::end() {
    if (!child_) return;
    shown_ = false;
    child_->channel->send("end");
    child_.reset();
}

}  // namespace menu_bar
