#pragma once
// Desktop notifications that lead back to a pane: a click brings the main window forward and
// hands the page the pane's address in the event "toast-activated".
#include <expected>
#include <string>

#include "appshell/app.hpp"
#include "command_records.hpp"

namespace tarvo::shell {

// Shows the notification; its default action (a click) brings "main" forward and emits
// "toast-activated" to it. Any thread: the notification is made on the main thread.
std::expected<void, std::string> show_toast_with_target(appshell::App& app, const std::string& title,
                                                        const std::string& body, const ToastTarget& target);

// The same on the main thread, at once.
std::expected<void, std::string> show_toast_now(appshell::App& app, const std::string& title,
                                                const std::string& body, const ToastTarget& target);

// The hook of the shell's downloads: "Saved <name> in <folder>", or "Could not save <name>".
void notify_download(appshell::App& app, const appshell::DownloadResult& result);

// Shows, restores and focuses the window "main", when it exists.
void bring_main_window_forward(appshell::App& app);

// The command: reads `title`, `body` and `target`, then shows the notification.
void notify_with_target(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
