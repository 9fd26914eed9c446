/*
 * Lists the install targets in a coroutine and answers with the encoded list. The command reads no
 * arguments and has no path of its own that rejects.
 */
#include "localdaemon_commands.hpp"

#include "command_records.hpp"
#include "command_task.hpp"
#include "localdaemon/install_targets.hpp"

namespace tarvo::shell {
namespace {

boost::asio::awaitable<CommandAnswer> local_daemon_targets() {
    const auto targets = co_await conn::localdaemon::list_local_daemon_targets();
    co_return encode_local_daemon_targets(targets);
}

}  // namespace

void local_daemon_targets_command(appshell::App&, appshell::Invocation& call) {
    run_command(call.respond, local_daemon_targets());
}

}  // namespace tarvo::shell
