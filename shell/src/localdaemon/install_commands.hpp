#pragma once
// The install and uninstall commands of this computer's daemon: `install_local_daemon`
// {targetId} answers {"version"} and reports its stages to every window as "daemon-install";
// `uninstall_local_daemon` {targetId} answers null. Both run on the shared runtime.
#include "appshell/app.hpp"

namespace tarvo::shell {

void install_local_daemon_command(appshell::App& app, appshell::Invocation& call);
void uninstall_local_daemon_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
