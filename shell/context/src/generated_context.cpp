/*
 * Assembles the start-up context from the compiled-in settings and the embedded files, then
 * forwards asset requests and plugin command checks to the tables it holds. Building is a chain:
 * the configuration needs the deployment settings, and the package information needs the
 * configuration. The first step that fails ends the chain, and its error text is returned
 * unchanged.
 */
#include "generated_context.hpp"

namespace tarvo::shell {

// The blob behind `assets` must outlive the returned context, because the table's records are
// views into it.
std::expected<AppContext, std::string> build_generated_context(AssetTable assets) {
    auto deployment = parse_deployment_settings(compiled_deployment_settings());
    if (!deployment) return std::unexpected(deployment.error());
    auto config = build_app_config(*deployment);
    if (!config) return std::unexpected(config.error());
    auto package = build_package_info(*config);
    if (!package) return std::unexpected(package.error());
    auto access = build_access_table();
    if (!access) return std::unexpected(access.error());
    return AppContext{.config = std::move(*config),
                      .package = std::move(*package),
                      .default_icon = default_window_icon(),
                      .access = std::move(*access),
                      .assets = std::move(assets)};
}

std::expected<AppContext, std::string> build_generated_context() {
    auto assets = parse_asset_blob(embedded_web_assets());
    if (!assets) return std::unexpected(assets.error());
    return build_generated_context(std::move(*assets));
}

std::expected<AssetResponse, AssetError> serve_app_asset(const AppContext& context, std::string_view request_path) {
    return serve_asset(context.assets, context.config.csp, request_path);
}

std::expected<CommandAllowance, std::string> check_plugin_command(const AppContext& context,
                                                                  std::string_view window_label, std::string_view key) {
    return check_command(context.access.resolved, window_label, key);
}

}  // namespace tarvo::shell
