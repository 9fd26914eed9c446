#pragma once
// The page's commands of the administrator relay: reading them (arguments and document nonce)
// on the command thread, running them as tasks on the shared runtime, the window guard they
// share and the status of the administrator channel.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/app.hpp"
#include "command_task.hpp"
#include "localdaemon/admin/requests.hpp"
#include "native_document.hpp"
#include "shared_state.hpp"

namespace tarvo::shell {

inline constexpr std::string_view kPackagedMainWindowRefusal =
    "Native administrator commands require the packaged main window";
inline constexpr std::string_view kNativeStatusRefusal =
    "Native daemon status requires the main app window";

enum class NativeAdminCommandKind : std::uint8_t { open, send, receive, close };

// A relay command as read: what it does, for which connection, and the document lease its
// nonce was accepted for.
struct NativeAdminCommand {
    NativeAdminCommandKind kind = NativeAdminCommandKind::open;
    DocumentLease lease;
    std::uint64_t connection_id = 0;                   // send, receive, close
    conn::localdaemon::admin::ControlRequest request;  // send
};

// Reads a relay command: a raw payload or another name is the invalid-frame text; then the
// arguments strictly (the reader's own message); then the nonce (`closed` text on a mismatch).
std::expected<NativeAdminCommand, std::string> parse_native_admin_command(
    NativeAdminState& state, std::string_view name, const appshell::Json& args, bool raw);

// Reads a web view's current address by its label; none when it cannot be read.
using CurrentUrlRead =
    std::function<boost::asio::awaitable<std::optional<std::string>>(std::string label)>;
// The read the shell uses: on the main thread, through the event loop.
CurrentUrlRead main_thread_webview_url(appshell::App& app);

// The window guard: the web view labelled "main" showing the packaged origin.
std::expected<void, std::string> check_packaged_main_window(std::string_view label,
                                                            const std::optional<std::string>& url);

// Runs a read command for the web view `label`; the answer is the JSON text of the reply or
// of the refusal text.
boost::asio::awaitable<CommandAnswer> run_native_admin_command(
    std::shared_ptr<NativeAdminState> state, NativeAdminCommand command, std::string label,
    CurrentUrlRead read_url);

// `native_admin_status` for a caller: {available, administrator} as JSON text, or the refusal.
std::expected<std::string, std::string> native_admin_status(NativeAdminState* state,
                                                            const appshell::Invocation& call);

// The dispatcher's route of the four relay commands.
void native_admin_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
