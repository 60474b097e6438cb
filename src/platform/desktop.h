#pragma once
// Asking the desktop to show something: the default browser on an address, the file manager
// on a folder. Linux: xdg-open; Windows: the shell's "open" action (ShellExecuteW).

#include <filesystem>
#include <string>

namespace morvelta::platform {

/// How a request to the desktop ended.
struct DesktopOpen {
    enum class Outcome {
        Opened,     // the desktop accepted it
        NotStarted, // the opener could not be started (`reason` says why)
        Refused,    // the opener ran and reported a failure
    };
    Outcome outcome = Outcome::Refused;
    std::string reason;

    bool opened() const { return outcome == Outcome::Opened; }
};

/// Opens `url` in the user's default browser; waits until the desktop has taken it over.
DesktopOpen open_in_browser(const std::string &url);

/// Opens `folder` in the file manager, as a double-click would.
DesktopOpen open_folder(const std::filesystem::path &folder);

/// Opens `url` in a browser window without the browser's own bar and tabs, where the system
/// has no web-view control for a native window: Windows starts Microsoft Edge in its app mode
/// ("--app=<url>"), found through the App Paths registry key or its usual folders under
/// Program Files. NotStarted (with the reason) when there is no such browser; Linux has none.
DesktopOpen open_app_window(const std::string &url);

#ifndef _WIN32
/// Runs `program` (looked up in PATH) with the one argument `target`, without a shell and with
/// its standard streams on /dev/null, and waits for it: exit code 0 is Opened. The Linux layer
/// of both operations, with `program` xdg-open.
DesktopOpen run_opener(const std::string &program, const std::string &target);
#endif

} // namespace morvelta::platform
