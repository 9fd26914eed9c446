#pragma once
// The generated application context: everything the shell is started with that is compiled
// into the executable. Built once at start-up on a thread of its own (it needs no main thread),
// then read-only for the life of the process; any thread may read it.
#include <expected>
#include <string>
#include <string_view>

#include "access_table.hpp"
#include "app_config.hpp"
#include "asset_table.hpp"
#include "embedded_web_assets.hpp"

namespace tarvo::shell {

struct AppContext {
    AppConfig config;
    PackageInfo package;
    WindowIcon default_icon;
    AccessTable access;
    AssetTable assets;
};

// The context with the embedded front end. A failure is fatal to start-up.
std::expected<AppContext, std::string> build_generated_context();
// The same around a given asset table (tests, tools).
std::expected<AppContext, std::string> build_generated_context(AssetTable assets);

// The asset server's answer to a request path on the app's own origin, with the configured
// content security policy on every page.
std::expected<AssetResponse, AssetError> serve_app_asset(const AppContext& context, std::string_view request_path);

// The check of a platform plugin command called by a page of the window `window_label`.
std::expected<CommandAllowance, std::string> check_plugin_command(const AppContext& context,
                                                                  std::string_view window_label, std::string_view key);

}  // namespace tarvo::shell
