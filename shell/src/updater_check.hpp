#pragma once
// The updater plugin's check over the release feed: the feed and the update-signing key of the
// release source, the running client's version, and the resolved executable it replaces.
#include <string>

#include "appshell/plugins.hpp"
#include "localdaemon/installer_settings.hpp"

namespace tarvo::shell {

appshell::UpdateCheck client_update_check(conn::localdaemon::ReleaseSource source,
                                          std::string running_version);

}  // namespace tarvo::shell
