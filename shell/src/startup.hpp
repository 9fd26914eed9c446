#pragma once
// Process entry and start-up of the window process.
#include <expected>
#include <string>
#include <vector>

#include "appshell/app.hpp"

namespace tarvo::shell {

// Runs the client and answers the process's exit code.
int run_client(const std::vector<std::string>& args);

// The setup step: runs once on the main thread when the event loop starts.
std::expected<void, std::string> setup_client(appshell::App& app);

// The main window's hooks: the WebRTC guard script, the page-load hook, the allow-list of its
// top document, the frame guard and the refusal of new windows.
appshell::WindowHooks main_window_hooks();

// The window-event hook: the main window's destruction revokes the administrator document.
void on_main_window_event(appshell::App& app, const appshell::WindowRef& window, appshell::WindowEvent event);

}  // namespace tarvo::shell
