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
    /* Whether the session starts this program at login: 1 yes, 0 no. May be null (the tray
     * then has no "Start at login" row). */
    int (*start_at_login)(void);
    /* Records the choice (1 start at login, 0 do not). Returns 0 when it is recorded; otherwise
     * calls `failed` once with the reason (UTF-8) and `context`, and returns 1. */
    int (*set_start_at_login)(int on, void (*failed)(const char* reason, void* context), void* context);
    /* What the status window shows, gathered now: calls `receive` once with a JSON object
     * (UTF-8) and `context`. Safe to call from any thread; it may take a moment (it asks the
     * API's port who holds it), so the window calls it off its own thread. May be null. */
    void (*status_facts)(void (*receive)(const char* json, void* context), void* context);
    /* Stops the sync server in order (no new connections, a save in progress finished, its end
     * recorded) and returns when it has; does nothing when it never started. May be null. */
    void (*stop_sync_server)(void);
    /* Whether this process's local API is offline, and why: calls `receive` once with an empty
     * text while it serves or is still starting, else with the reason (UTF-8, a phrase without
     * a final full stop). Cheap; called on the GUI thread. May be null. */
    void (*api_offline)(void (*receive)(const char* reason, void* context), void* context);

    /* Starts this program for every browser as that browser would and calls `receive` once
     * with a JSON object {"ok": whether every installed browser works, "lines": one sentence
     * per browser}. Takes seconds (each host is asked "ping"): called off the window's thread.
     * May be null. */
    void (*check_browsers)(void (*receive)(const char* json, void* context), void* context);

    /* This program's own path (UTF-8): the status window runs in a process of its own started
     * from it with ORVANE_STATUS_WINDOW_FLAG. May be null (then no window can be shown). */
    const char* program;
};

/* Runs the application until "Quit"; returns the exit status. */
typedef int (*OrvaneMenuBarEntry)(const struct OrvaneMenuBarHooks* hooks);

#define ORVANE_MENU_BAR_ENTRY "orvane_menu_bar_run"

/* The status window's process: the web view and its helper processes (most of the menu-bar
 * application's memory) live only as long as it, so the application that stays (tray, API,
 * event loop) never loads the web engine. It talks with the application over the stream
 * socket on descriptor ORVANE_STATUS_WINDOW_FD, one line per message. */
struct OrvaneStatusWindowHooks {
    /* As OrvaneMenuBarHooks::diagnostic. May be null. */
    void (*diagnostic)(const char* line);
    /* The socket to the application. */
    int channel_fd;
};

typedef int (*OrvaneStatusWindowEntry)(const struct OrvaneStatusWindowHooks* hooks);

#define ORVANE_STATUS_WINDOW_ENTRY "orvane_status_window_run"
#define ORVANE_STATUS_WINDOW_FLAG "--status-window"
#define ORVANE_STATUS_WINDOW_FD 3

#ifdef __cplusplus
}
#endif
