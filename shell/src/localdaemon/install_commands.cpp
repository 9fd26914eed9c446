/*
 * Serves the page's commands to install and uninstall this computer's daemon. Each handler reads
 * the target, gathers the installer's settings and then hands a coroutine to run_command, which
 * answers the page when it ends. Refusals before that point go straight to the responder as plain
 * text, while the coroutines return JSON text.
 */
#include "localdaemon/install_commands.hpp"

#include <unistd.h>

#include "app_config.hpp"
#include "command_args.hpp"
#include "command_task.hpp"
#include "localdaemon/install.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/uninstall.hpp"

namespace tarvo::shell {
namespace {

namespace ld = conn::localdaemon;

// The settings' sources: the folder of the running executable (the installer script lies in its
// "scripts"), the client's own version, the release source of the deployment.
std::expected<ld::InstallerContext, std::string> installer_context() {
    // Each step needs the one before it, and the first failure is returned as the reason. Nothing
    // has been changed on the computer by then.
    auto deployment = parse_deployment_settings(compiled_deployment_settings());
    if (!deployment) return std::unexpected(deployment.error());
    auto config = build_app_config(*deployment);
    if (!config) return std::unexpected(config.error());
    auto executable = ld::application_executable_path();
    if (!executable) return std::unexpected(executable.error().text());
    return ld::InstallerContext{
        executable->parent_path(), config->version,
        ld::release_source(deployment->update_origin, deployment->update_pubkey)};
}

// The progress callback keeps the app pointer for as long as the install runs, so the app must
// outlive the coroutine. Context and target are taken by value because the handler returns before
// the work is done.
boost::asio::awaitable<CommandAnswer> install(appshell::App* app, ld::InstallerContext context,
                                              std::string target) {
    ld::InstallRequest request{.context = std::move(context),
                               .target_id = std::move(target),
                               .emit =
                                   [app](const nlohmann::ordered_json& payload) {
                                       // A page that cannot be told is no reason to stop
                                       // installing.
                                       (void)app->emit_json("daemon-install", payload.dump());
                                   },
                               .timings = std::nullopt,
                               .terminate = {}};
    auto installed = co_await ld::run_daemon_install(std::move(request));
    // run_command passes an error on as JSON, so the plain reason has to be quoted first.
    // json_text also replaces invalid UTF-8, which would otherwise make the dump throw.
    if (!installed) co_return std::unexpected(json_text(installed.error()));
    co_return nlohmann::ordered_json{{"version", *installed}}.dump();
}

boost::asio::awaitable<CommandAnswer> uninstall(ld::InstallerContext context, std::string target) {
    auto removed = co_await ld::uninstall_local_daemon(std::move(context), std::move(target));
    if (!removed) co_return std::unexpected(json_text(removed.error()));
    // This is the JSON literal null, the page's sign of success, and not a text.
    co_return std::string("null");
}

}  // namespace

// The target is read first, so a malformed call is refused before any settings are parsed.
void install_local_daemon_command(appshell::App& app, appshell::Invocation& call) {
    auto target = read_arg<std::string>(call.args, call.command, "targetId");
    if (!target) return call.respond.reject(target.error());
    auto context = installer_context();
    if (!context) return call.respond.reject(context.error());
    run_command(call.respond, install(&app, std::move(*context), std::move(*target)));
}

void uninstall_local_daemon_command(appshell::App&, appshell::Invocation& call) {
    auto target = read_arg<std::string>(call.args, call.command, "targetId");
    if (!target) return call.respond.reject(target.error());
    auto context = installer_context();
    if (!context) return call.respond.reject(context.error());
    // Both values are moved into the coroutine's parameters, so nothing in it refers back to the
    // call.
    run_command(call.respond, uninstall(std::move(*context), std::move(*target)));
}

}  // namespace tarvo::shell
