#pragma once
// The commands over this computer's daemon installation.
#include "appshell/app.hpp"

namespace tarvo::shell {

// The install targets: the native daemon, then one per WSL distribution. Never fails.
void local_daemon_targets_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
