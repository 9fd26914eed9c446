#pragma once
// The one handler of every page command: the caller checks, then routing by exact name.
#include "appshell/app.hpp"

namespace tarvo::shell {

// Answers false for a name it does not know (the shell then answers "Command ... not found").
bool dispatch_app_command(appshell::App& app, appshell::Invocation call);

// True when the calling web view is the main window showing an address of the app itself.
bool is_main_app_window(const appshell::Invocation& call);

}  // namespace tarvo::shell
