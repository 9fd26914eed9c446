/*
 * Reads the five mount arguments in turn, then starts a coroutine that performs the mount and
 * turns its outcome into the command's answer. The first argument that cannot be read rejects the
 * call, so no mount starts from partial input.
 */
#include "localdaemon/wsl_mount_command.hpp"

#include "command_args.hpp"
#include "command_task.hpp"
#include "wslmount.hpp"

namespace tarvo::shell {
namespace {

boost::asio::awaitable<CommandAnswer> mount(conn::wslmount::MountRequest request) {
    auto mounted = co_await conn::wslmount::wsl_mount_drive(std::move(request));
    // An answer string is already encoded JSON, so the error passes through json_text and success
    // is the literal null.
    if (!mounted) co_return std::unexpected(json_text(mounted.error()));
    co_return std::string("null");
}

}  // namespace

void wsl_mount_drive_command(appshell::App&, appshell::Invocation& call) {
    auto distro = read_arg<std::string>(call.args, call.command, "distro");
    if (!distro) return call.respond.reject(distro.error());
    auto letter = read_arg<std::string>(call.args, call.command, "letter");
    if (!letter) return call.respond.reject(letter.error());
    auto mount_point = read_arg<std::string>(call.args, call.command, "mountPoint");
    if (!mount_point) return call.respond.reject(mount_point.error());
    auto uid = read_arg<std::uint32_t>(call.args, call.command, "uid");
    if (!uid) return call.respond.reject(uid.error());
    auto gid = read_arg<std::uint32_t>(call.args, call.command, "gid");
    if (!gid) return call.respond.reject(gid.error());
    // The strings move into a request that mount takes by value, so the coroutine owns its input
    // after this function returns.
    run_command(call.respond,
                mount(conn::wslmount::MountRequest{std::move(*distro), std::move(*letter),
                                                   std::move(*mount_point), *uid, *gid}));
}

}  // namespace tarvo::shell
