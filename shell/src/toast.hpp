#pragma once
// Desktop notifications that lead back to a pane: a click brings the main window forward and
// hands the page the pane's address in the event "toast-activated".
#include <expected>
#include <string>

#include "appshell/app.hpp"

namespace tarvo::shell {

// The address of one pane: machine id, workspace, tab and pane ids.
struct ToastTarget {
    std::string machine;
    std::string workspace;
    std::string tab;
    std::string pane;
};

// Reads the `target` argument: an object whose four keys are texts; other keys are ignored.
std::expected<ToastTarget, std::string> read_toast_target_arg(const appshell::Json& args, std::string_view command);

// The event payload: exactly the four keys in order, compact.
std::string write_toast_target(const ToastTarget& target);

// Shows the notification; its default action (a click) brings "main" forward and emits
// "toast-activated" to it. Any thread: the notification is made on the main thread.
std::expected<void, std::string> show_toast_with_target(appshell::App& app, const std::string& title,
                                                        const std::string& body, const ToastTarget& target);

// Shows, restores and focuses the window "main", when it exists.
void bring_main_window_forward(appshell::App& app);

// The command: reads `title`, `body` and `target`, then shows the notification.
void notify_with_target(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
