/*
 * Builds the set of command names the main window is permitted to call. Each name has the form
 * "plugin:<prefix>|<command>". The result is just a set of strings, so membership says nothing
 * about whether a handler exists. The notification group includes the three names that
 * registerNotificationCommands registers.
 */
#include "host/HostBridge.h"

namespace dorvik {
namespace {

// For example, prefix "window" with command "hide" yields "plugin:window|hide"; a duplicate name
// inserts nothing new.
void allow(QSet<QString>& set, const char* prefix, std::initializer_list<const char*> commands)
{
    for (const char* c : commands)
        set.insert(QStringLiteral("plugin:%1|%2").arg(QLatin1StringView(prefix), QLatin1StringView(c)));
}

} // namespace

QSet<QString> mainWindowPermissions()
{
    // A fresh set is built on every call, so callers may modify their copy freely.
    QSet<QString> s;
    allow(s, "app",
        { "bundle_type", "identifier", "register_listener", "remove_listener", "supports_multiple_windows", "version",
            "shell_version" });
    // Only these three autostart commands are allowed.
    allow(s, "autostart", { "disable", "enable", "is_enabled" });
    allow(s, "event", { "emit", "emit_to", "listen", "unlisten" });
    allow(s, "global-shortcut", { "describe", "is_registered", "register", "unregister" });
    allow(s, "image", { "from_bytes", "from_path", "new", "rgba", "size" });
    allow(s, "menu",
        { "append", "create_default", "insert", "is_checked", "is_enabled", "items", "popup", "prepend", "remove",
            "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
            "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text" });
    // Among these names are is_permission_granted, notify and request_permission, the ones
    // registered by registerNotificationCommands.
    allow(s, "notification",
        { "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
            "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
            "register_listener", "remove_active", "request_permission", "show" });
    allow(s, "path",
        { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" });
    // restart is the only process command in the set.
    allow(s, "process", { "restart" });
    allow(s, "resources", { "close" });
    allow(s, "tray",
        { "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
            "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible" });
    allow(s, "updater", { "check", "download", "download_and_install", "install" });
    allow(s, "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" });
    allow(s, "window-state", { "filename", "restore_state", "save_window_state" });
    // The window group takes the longest list; a command left out here is not in the set, even if
    // it is registered under this prefix.
    allow(s, "window",
        { "activity_name", "available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
            "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
            "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
            "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize", "monitor_from_point",
            "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_focus",
            "set_position", "set_size", "show", "start_dragging", "theme", "title", "unminimize" });
    return s;
}

} // namespace dorvik
