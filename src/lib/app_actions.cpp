#include "lib/app_actions.hpp"

#include "lib/menu_bar_app.hpp"

namespace menu_bar {

void quit_application(std::string_view cause) {
    if (auto* app = dynamic_cast<MenuBarApp*>(wxApp::GetInstance())) app->quit(cause);
}

void bring_window_forward() {
    if (auto* app = dynamic_cast<MenuBarApp*>(wxApp::GetInstance())) app->show_window_on_request();
}

}  // namespace menu_bar
