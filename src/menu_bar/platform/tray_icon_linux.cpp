// The tray icon on Linux desktops: a StatusNotifierItem for panels that host those (KDE, GNOME's
// AppIndicator extension, XFCE, waybar...), the toolkit's XEmbed icon for the older system trays,
// switching between them as a panel's watcher appears on the session bus or leaves it.
#include "menu_bar/platform/sni/session_bus.hpp"
#include "menu_bar/platform/sni/status_notifier_item.hpp"
#include "menu_bar/platform/tray_icon.hpp"
#include "menu_bar/platform/tray_icon_xembed.hpp"
#include "menu_bar/diagnostic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>

namespace menu_bar::platform {
namespace {

// How often to look whether an XEmbed tray came or went while no watcher is there; the toolkit's
// icon embeds itself, this only keeps the reported presence true.
constexpr guint xembed_poll_seconds = 2;

class AdaptiveTray final : public TrayIcon {
public:
    AdaptiveTray(const TraySpec& spec, const std::vector<MenuEntry>& menu, TrayHandlers handlers)
        : spec_(spec), menu_(menu), handlers_(std::move(handlers)) {}

    ~AdaptiveTray() override {
        if (watch_ != 0) g_bus_unwatch_name(watch_);
        if (poll_ != 0) g_source_remove(poll_);
    }
    AdaptiveTray(const AdaptiveTray&) = delete;
    AdaptiveTray& operator=(const AdaptiveTray&) = delete;

    void refresh_checks() override {
        if (item_) item_->refresh_checks();
        if (xembed_) xembed_->refresh_checks();
    }

    void set_api_offline(std::string_view reason) override {
        api_offline_ = reason;
        if (item_) item_->set_api_offline(reason);
        if (xembed_) xembed_->set_api_offline(reason);
    }

    std::expected<void, std::string> start(std::string_view title) {
        auto bus = sni::connect_session_bus();
        if (bus) {
            auto item = sni::StatusNotifierItem::create(bus->get(), spec_, title, menu_, handlers_);
            if (!item) return std::unexpected(item.error());
            item_ = std::move(*item);
            // The first answer comes at once from the bus; until then no icon shows, so a
            // desktop with a watcher never sees an XEmbed icon flash up.
            watch_ = g_bus_watch_name_on_connection(bus->get(), sni::watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &AdaptiveTray::on_watcher_appeared, &AdaptiveTray::on_watcher_vanished, this, nullptr);
            bus_ = std::move(*bus);
        } else {
            if (auto shown = show_xembed(); !shown) return shown;
            decided_ = true;
            report();
        }
        poll_ = g_timeout_add_seconds(xembed_poll_seconds, &AdaptiveTray::on_poll, this);
        return {};
    }

private:
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_pointer) {
        auto* self = static_cast<AdaptiveTray*>(self_pointer);
        self->item_->register_with_watcher([self](std::expected<void, std::string> taken) {
            if (!taken) {
                diagnostic("{}; using the XEmbed tray icon", taken.error());
                self->fall_back();
                return;
            }
            self->in_watcher_ = true;
            self->decided_ = true;
            self->xembed_.reset();
            self->report();
        });
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_pointer) {
        static_cast<AdaptiveTray*>(self_pointer)->fall_back();
    }

    static gboolean on_poll(gpointer self_pointer) {
        static_cast<AdaptiveTray*>(self_pointer)->report();
        return G_SOURCE_CONTINUE;
    }

    void fall_back() {
        in_watcher_ = false;
        decided_ = true;
        if (auto shown = show_xembed(); !shown) {
            diagnostic("{}", shown.error());
        }
        report();
    }

    std::expected<void, std::string> show_xembed() {
        if (xembed_ || !xembed_possible()) return {};
        auto icon = create_xembed_tray_icon(spec_, menu_, handlers_);
        if (!icon) return std::unexpected(icon.error());
        xembed_ = std::move(*icon);
        if (!api_offline_.empty()) xembed_->set_api_offline(api_offline_);
        return {};
    }

    void report() {
        // Nothing is known before the bus's first answer about the watcher.
        if (!decided_) return;
        TrayPresence now = TrayPresence::none;
        if (in_watcher_)
            now = TrayPresence::status_notifier;
        else if (xembed_ && xembed_tray_running())
            now = TrayPresence::xembed;
        if (presence_ == now) return;
        presence_ = now;
        if (handlers_.on_presence) handlers_.on_presence(now);
    }

    TraySpec spec_;
    std::vector<MenuEntry> menu_;
    TrayHandlers handlers_;
    sni::GObjectPtr<GDBusConnection> bus_;
    std::unique_ptr<sni::StatusNotifierItem> item_;
    std::unique_ptr<TrayIcon> xembed_;
    guint watch_ = 0;
    guint poll_ = 0;
    bool in_watcher_ = false;
    bool decided_ = false;
    std::optional<TrayPresence> presence_;
    std::string api_offline_;
};

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> create_tray_icon(const TraySpec& spec, std::string_view title,
                                                                       const std::vector<MenuEntry>& menu, TrayHandlers handlers) {
    auto tray = std::make_unique<AdaptiveTray>(spec, menu, std::move(handlers));
    if (auto started = tray->start(title); !started) return std::unexpected(started.error());
    return tray;
}

}  // namespace menu_bar::platform
