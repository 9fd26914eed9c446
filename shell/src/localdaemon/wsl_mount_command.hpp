#pragma once
// `wsl_mount_drive` {distro, letter, mountPoint, uid, gid}: mounts a drive letter into a WSL
// distribution; answers null or rejects with the failure's text. Runs on the shared runtime.
#include "appshell/app.hpp"

namespace tarvo::shell {

void wsl_mount_drive_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
