#pragma once
// Keeps the main web view on the packaged front end: which addresses its top document and its
// frames may show, which callers are plugin panes, the page-load hook that renews the
// administrator document on every load of the main window, and the trace of the last 50
// navigation events that About shows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"
#include "command_records.hpp"
#include "origins.hpp"
#include "shared_state.hpp"

namespace tarvo::shell {

// The schemes of the two origins of origins.hpp.
inline constexpr std::string_view kAppScheme = kAppOrigin.substr(0, kAppOrigin.find(':'));
inline constexpr std::string_view kPluginScheme = kPluginOrigin.substr(0, kPluginOrigin.find(':'));

inline constexpr std::size_t kNavigationTraceSize = 50;

// The packaged app origin with a trailing "/", the main window's start page base.
std::string app_origin_url();

// True for "about:blank", for an address on the app's own origin without user name,
// password or port, and for a "blob:" address whose inner address is itself allowed.
bool is_allowed_navigation(std::string_view url);

// What a frame inside the page may show: the plugin-pane origin "tarvo-plugin://localhost"
// (no port or credentials), "about:blank" and "about:srcdoc". The app origin is not allowed
// inside a frame; neither is http(s)://tarvo-plugin.localhost, a real loopback name here.
bool is_allowed_frame(std::string_view url);

// True for the plugin-pane origins: the "tarvo-plugin" scheme, or http/https on the host
// "tarvo-plugin.localhost" (letter case ignored).
bool is_plugin_pane_origin(std::string_view url);

// True when the window is "main" and the URL is on the app origin "tarvo://localhost" exactly,
// without port or credentials.
bool is_packaged_origin(std::string_view window_label, std::string_view url);

NavigationKind classify_navigation(std::optional<std::string_view> url);
std::string_view navigation_kind_name(NavigationKind kind);

// Appends one entry to the trace, dropping the oldest past 50.
void record_navigation(NativeAdminState& state, NavigationEvent event,
                       std::string_view window_label, NavigationKind destination,
                       NavigationKind current, std::optional<NavigationOutcome> outcome);
// The trace oldest first, with its kinds as their names.
std::vector<NavigationTraceEntry> navigation_trace(NativeAdminState& state);

// What the page-load hook needs of the web view.
struct PageAccess {
    std::function<std::optional<std::string>()> current_url;  // none when it cannot be read
    // Gives the document script to the page the load opens; true when the script was taken.
    std::function<bool(const std::string& script)> evaluate;
    // Takes back a document script given before, so no later page runs it.
    std::function<void()> withdraw;
};

// A load of the main web view starts with `destination`: a packaged page gets a new document
// whose script is put into the page; any other page withdraws the document.
void on_navigation_started(NativeAdminState& state, std::string_view window_label,
                           std::string_view destination, const PageAccess& page);
// A load has finished: the document is settled.
void on_navigation_finished(NativeAdminState& state, std::string_view window_label,
                            std::string_view loaded, const PageAccess& page);

// Page-load hook of the main web view. A plugin-origin page that loaded at top level is sent
// home to the app.
void on_main_page_load(appshell::App& app, const appshell::WindowRef& window,
                       const std::string& url, appshell::PageLoad event);

// The frame guard: a frame's navigation goes ahead only to an address `is_allowed_frame`
// accepts; anything else, an unparsable address included, is cancelled.
appshell::NavigationDecision on_frame_navigation_starting(const std::string& url);
void install_frame_navigation_guard(appshell::WindowHooks& hooks);

// New-window hook: every request to open a new window is refused.
void refuse_new_window(const std::string& url);

}  // namespace tarvo::shell
