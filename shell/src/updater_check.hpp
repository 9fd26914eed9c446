#pragma once
// The updater plugin's check over the release feed: the feed and the update-signing key of the
// release source, the running client's version, and the resolved executable it replaces; and
// its reader of the files published beside that feed.
#include <string>

#include "appshell/plugins.hpp"
#include "localdaemon/installer_settings.hpp"

namespace tarvo::shell {

appshell::UpdateCheck client_update_check(conn::localdaemon::ReleaseSource source,
                                          std::string running_version);

// The updater plugin's reader of the change log and the manifest beside the same feed, with its
// trust and the files' caps: the page reads them here, since its web view trusts only the
// system's certificates and its content policy only the deployment's update server.
appshell::PublishedFileRead published_file_read(conn::localdaemon::ReleaseSource source);

}  // namespace tarvo::shell
