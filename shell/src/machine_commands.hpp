#pragma once
// The commands over the paired machines already in the store.
#include "appshell/app.hpp"

namespace tarvo::shell {

void list_machines_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
