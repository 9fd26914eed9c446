#pragma once
// Which addresses the main web view may show, and which callers are plugin panes.
#include <string>
#include <string_view>

#include "appshell/app.hpp"
#include "origins.hpp"

namespace tarvo::shell {

// The schemes of the two origins of origins.hpp.
inline constexpr std::string_view kAppScheme = kAppOrigin.substr(0, kAppOrigin.find(':'));
inline constexpr std::string_view kPluginScheme = kPluginOrigin.substr(0, kPluginOrigin.find(':'));

// The packaged app origin with a trailing "/", the main window's start page base.
std::string app_origin_url();

// True for "about:blank", for an address on the app's own origin without user name,
// password or port, and for a "blob:" address whose inner address is itself allowed.
bool is_allowed_navigation(std::string_view url);

// True for the plugin-pane origins: the "tarvo-plugin" scheme, or http/https on the host
// "tarvo-plugin.localhost" (letter case ignored).
bool is_plugin_pane_origin(std::string_view url);

// Page-load hook of the main web view.
void on_main_page_load(appshell::App& app, const appshell::WindowRef& window, const std::string& url,
                       const std::string& app_origin);

// New-window hook: every request to open a new window is refused.
void refuse_new_window(const std::string& url);

}  // namespace tarvo::shell
