#pragma once
// The command that sets up the Chrome bridge for one daemon address on this computer.
#include "appshell/app.hpp"

namespace tarvo::shell {

void chrome_bridge_setup_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
