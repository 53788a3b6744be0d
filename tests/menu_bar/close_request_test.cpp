// What a close request does. Only the window's own close may hide the window (while a tray can
// bring it back); a quit of the whole application (the Dock's Quit, logout, restart) must end it,
// or the application would cancel the user's logout.
#include "menu_bar/close_request.hpp"

#include <gtest/gtest.h>

#include <vector>

using menu_bar::CloseAction;
using menu_bar::CloseOrigin;
using menu_bar::CloseOutcome;

TEST(CloseRequest, OnlyTheWindowsOwnCloseHidesAndOnlyWhileATrayShowsTheIcon) {
    struct Case {
        CloseOrigin origin;
        CloseAction action;
        CloseOutcome expected;
        const char* what;
    };
    const std::vector<Case> cases = {
        {CloseOrigin::window, CloseAction::hide, CloseOutcome::hide_window, "title-bar close with a tray"},
        {CloseOrigin::window, CloseAction::quit, CloseOutcome::quit_application, "title-bar close with no tray"},
        {CloseOrigin::application, CloseAction::hide, CloseOutcome::quit_application, "Dock Quit or logout with a tray"},
        {CloseOrigin::application, CloseAction::quit, CloseOutcome::quit_application, "Dock Quit or logout with no tray"},
        {CloseOrigin::forced, CloseAction::hide, CloseOutcome::quit_application, "the toolkit tearing down"},
        {CloseOrigin::forced, CloseAction::quit, CloseOutcome::quit_application, "the toolkit tearing down, no tray"},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_bar::close_outcome(c.origin, c.action), c.expected) << c.what;
}
