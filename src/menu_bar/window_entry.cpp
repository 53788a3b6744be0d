// The status window's process: the main window and its web view, driven by the application
// over the socket it was started with, and ended by it (or by the socket closing).
#include "menu_bar/app_config.hpp"
#include "menu_bar/diagnostic.hpp"
#include "menu_bar/icons.hpp"
#include "menu_bar/main_window.hpp"
#include "menu_bar/module_api.h"
#include "menu_bar/module_entry.hpp"
#include "menu_bar/window_channel.hpp"

#include <wx/app.h>
#include <wx/frame.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace menu_bar {
namespace {

using namespace std::chrono_literals;

// The application answers the facts at once and the browsers' check within seconds; past
// these it is taken as gone for this request.
constexpr auto facts_wait = 10s;
// When the wait runs out, ask returns nothing and the window gets a failed, empty check result
// instead.
constexpr auto check_wait = 120s;

// Answers to this process's questions ("facts?", "check?"), handed from the reading thread
// to the thread that asked.
class Answers {
public:
    // A later answer of the same kind replaces one not yet taken, so at most one answer per kind
    // is held.
    void put(const std::string& kind, std::string body) {
        {
            const std::lock_guard lock(mutex_);
            answers_[kind] = std::move(body);
        }
        changed_.notify_all();
    }
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }
    // Blocks the asking thread for up to `limit`, then removes and returns the answer. It returns
    // nothing on timeout, or when the channel has closed and no answer of that kind is waiting.
    std::optional<std::string> take(const std::string& kind, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return closed_ || answers_.contains(kind); })) return std::nullopt;
        const auto found = answers_.find(kind);
        if (found == answers_.end()) return std::nullopt;
        auto body = std::move(found->second);
        answers_.erase(found);
        return body;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> answers_;
    bool closed_ = false;
};

class StatusWindowApp final : public wxApp {
public:
    StatusWindowApp(AppConfig config, int fd, std::string& failure) : config_(std::move(config)), fd_(fd), failure_(failure) {}

    bool OnInit() override {
        SetAppName(wxString::FromUTF8(config_.identity.package_name.data(), config_.identity.package_name.size()));
        SetAppDisplayName(wxString::FromUTF8(config_.identity.product_name.data(), config_.identity.product_name.size()));
        // Deleting the frame does not end the loop; end() calls ExitMainLoop itself.
        SetExitOnFrameDelete(false);
        auto icons = icon_bundle(config_.window_icons);
        if (!icons) {
            failure_ = icons.error();
            return false;
        }
        // The reader thread puts answers straight into answers_, because the asking thread is
        // blocked waiting for them; every other message goes to the GUI thread through CallAfter.
        channel_ = std::make_unique<WindowChannel>(
            fd_,
            [this](WindowMessage message) {
                if (message.kind == "facts" || message.kind == "check") {
                    answers_.put(message.kind, std::move(message.body));
                } else {
                    CallAfter([this, message = std::move(message)] { on_message(message); });
                }
            },
            [this] {
                // When the application's side goes, waiters wake at once and the process ends on
                // the GUI thread.
                answers_.close();
                CallAfter([this] { end(); });
            });
        // The facts and check callbacks block in ask until the answer arrives or the limit passes;
        // missing facts become an empty string.
        auto window = create_main_window(
            config_.window, *icons, [this] { channel_->send("quit"); }, [this] { return ask("facts", facts_wait).value_or(std::string()); },
            InitialWindow::hidden, [this] { return ask("check", check_wait).value_or(R"({"ok":false,"lines":[]})"); },
            [this] { channel_->send("hidden"); });
        if (!window) {
            failure_ = window.error();
            // Joins the reader thread before OnInit fails, since the reader's callbacks use this
            // object.
            channel_.reset();
            return false;
        }
        frame_ = *window;
        return true;
    }

    int OnExit() override {
        channel_.reset();
        return wxApp::OnExit();
    }

private:
    // A failed send means the application is gone, so there is nothing to wait for.
    std::optional<std::string> ask(const std::string& kind, std::chrono::seconds limit) {
        if (!channel_->send(kind + "?")) return std::nullopt;
        return answers_.take(kind, limit);
    }

    void on_message(const WindowMessage& message) {
        if (message.kind == "show") {
            show_main_window();
        } else if (message.kind == "hide") {
            hide_main_window();
        } else if (message.kind == "close-action") {
            // The body is a first word and a notice: any word other than "quit" means hide, and
            // the notice is everything after the first space. For example, "quit Bye" gives quit
            // with the notice "Bye".
            const auto space = message.body.find(' ');
            const auto action = message.body.substr(0, space) == "quit" ? CloseAction::quit : CloseAction::hide;
            set_close_action(action, space == std::string::npos ? std::string_view() : std::string_view(message.body).substr(space + 1));
        } else if (message.kind == "end") {
            end();
        }
    }

    // Several paths reach this (an "end" message, the socket closing); ending_ makes every call
    // after the first do nothing.
    void end() {
        if (ending_) return;
        ending_ = true;
        answers_.close();
        if (frame_ != nullptr) frame_->Destroy();
        frame_ = nullptr;
        ExitMainLoop();
    }

    AppConfig config_;
    int fd_;
    std::string& failure_;
    Answers answers_;
    std::unique_ptr<WindowChannel> channel_;
    wxFrame* frame_ = nullptr;
    bool ending_ = false;
};

}  // namespace
}  // namespace menu_bar

// Returns 1 for null hooks and start_module's error code when setup fails; otherwise returns
// run_toolkit's result, with `failure` filled in by OnInit.
extern "C" __attribute__((visibility("default"))) int orvane_status_window_run(const OrvaneStatusWindowHooks* hooks) {
    if (hooks == nullptr) return 1;
    auto config = menu_bar::start_module(hooks->diagnostic, menu_bar::platform::GraphicsUse::accelerated);
    if (!config) return config.error();
    std::string failure;
    return menu_bar::run_toolkit([&] { return new menu_bar::StatusWindowApp(std::move(*config), hooks->channel_fd, failure); }, failure,
                                 "cannot show the status window");
}
