/*
 * Answers the page's request to set up the Chrome bridge: it gathers the install folder, the
 * daemon address from the arguments, the compiled-in deployment settings and the extension's
 * built-in files, and hands them to the bridge's setup coroutine. Failures found before the
 * coroutine starts reject the call directly; later ones become the coroutine's answer.
 */
#include "chromebridge_command.hpp"

#include <vector>

#include "app_config.hpp"
#include "chrome_extension_files.hpp"
#include "chromebridge.hpp"
#include "command_args.hpp"
#include "command_records.hpp"
#include "command_task.hpp"
#include "os/folders.hpp"

namespace tarvo::shell {
namespace {

namespace bridge = conn::chromebridge;

std::vector<bridge::ExtensionFile> extension_files() {
    std::vector<bridge::ExtensionFile> files;
    for (const auto& [name, text] : generated::kChromeExtensionFiles) files.push_back({name, text});
    return files;
}

// Both parameters are taken by value, because a coroutine can outlive its caller's variables while
// it is suspended.
boost::asio::awaitable<CommandAnswer> set_up(std::filesystem::path install, std::string address) {
    auto deployment = parse_deployment_settings(compiled_deployment_settings());
    // Parsed before anything else, so settings that do not parse end the command with nothing set
    // up.
    if (!deployment) co_return std::unexpected(json_text(deployment.error()));
    // Stays in the coroutine's frame until the setup has answered.
    const auto files = extension_files();
    bridge::BridgeSetup setup{std::move(install), std::move(address),
                              conn::localdaemon::release_source(deployment->update_origin, deployment->update_pubkey),
                              files, std::string(generated::kChromeExtensionId)};
    auto answer = co_await bridge::set_up_chrome_bridge(std::move(setup));
    if (!answer) co_return std::unexpected(json_text(bridge::to_string(answer.error())));
    co_return encode_chrome_bridge_setup(ChromeBridgeSetup{answer->extension_path, answer->extension_id});
}

}  // namespace

void chrome_bridge_setup_command(appshell::App&, appshell::Invocation& call) {
    auto args = read_arg<SetupArgs>(call.args, call.command, "args");
    if (!args) return call.respond.reject(args.error());
    auto data = os::data_home();
    if (!data) return call.respond.reject(data.error());
    run_command(call.respond, set_up(*data / "app.mube.tarvo" / "chrome-bridge", std::move(args->daemonAddr)));
}

}  // namespace tarvo::shell
