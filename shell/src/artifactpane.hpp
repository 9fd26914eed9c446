#pragma once
// Artifact pages: a file set mounted like a plugin pane's, opened at the chosen page, with the
// page bridge's script served beside it as "_tarvo/bridge.js" and a script tag for it put into
// the page. Pure apart from the store; any thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pluginpane.hpp"

namespace tarvo::shell {

inline constexpr std::string_view kBridgeScriptPath = "_tarvo/bridge.js";

// The page bridge's script, as served to artifact pages.
const std::string& pane_bridge_script();

// The page with `<script src="<pane base>_tarvo/bridge.js"></script>` inserted: after the head
// tag, else after the html tag, else after a leading doctype, else at the start (after a UTF-8
// byte-order mark). Tags are looked for in the first 64 KiB only.
std::string inject_bridge_tag(std::string_view page, std::string_view pane_id);

// The artifact_pane_put command: checks the set as an artifact's, finds `document` among its
// pages, gives the page the bridge and mounts the set opened at it.
std::expected<PaneMount, std::string> artifact_pane_put(PluginPanes& store,
                                                        const std::vector<BundleFile>& files,
                                                        const std::string& document,
                                                        const TokenSource& draw = draw_pane_token);

}  // namespace tarvo::shell
