#pragma once
// The commands over the paired machines already in the store.
#include "appshell/app.hpp"

namespace tarvo::shell {

void list_machines_command(appshell::App& app, appshell::Invocation& call);
void connect_machine_command(appshell::App& app, appshell::Invocation& call);
void disconnect_machine_command(appshell::App& app, appshell::Invocation& call);
void remove_machine_command(appshell::App& app, appshell::Invocation& call);
void peek_machine_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
