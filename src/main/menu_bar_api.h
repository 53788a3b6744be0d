#pragma once

/* The boundary between the executable and the menu-bar module (orvane-menubar.so), which is
 * loaded only when the menu-bar mode starts. C linkage keeps it independent of how either
 * side was compiled. */

#ifdef __cplusplus
extern "C" {
#endif

/* Services the executable lends the menu-bar application. */
struct OrvaneMenuBarHooks {
    /* Starts the loopback sync server in the background and returns at once; never fails
     * visibly (a port already taken leaves the application running without it). May be null. */
    void (*start_sync_server)(void);
    /* Non-zero when started at login (--background): tray icon and API, no window until the
     * user asks for it. */
    int start_hidden;
    /* Writes one diagnostic line (UTF-8, no prefix, no line break) the way the executable
     * writes its own: on standard error with the program's prefix, and into the log file.
     * May be null. */
    void (*diagnostic)(const char* line);
};

/* Runs the application until "Quit"; returns the exit status. */
typedef int (*OrvaneMenuBarEntry)(const struct OrvaneMenuBarHooks* hooks);

#define ORVANE_MENU_BAR_ENTRY "orvane_menu_bar_run"

#ifdef __cplusplus
}
#endif
