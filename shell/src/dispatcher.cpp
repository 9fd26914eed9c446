/*
 * Takes a command sent by a page, finds its handler by exact name in one constant table, decides
 * whether the caller may use it, and runs it. The checks come before the handler and their order
 * matters, since the administrator commands leave before the general ones. A handler runs either
 * directly on the calling thread or as a task on the shared runtime, as its table row says.
 * Handlers read their arguments from the call, take shared state from the app where it exists, and
 * answer through the call's responder.
 */
#include "dispatcher.hpp"

#include "attention_badge.hpp"
#include "chatpath.hpp"
#include "chromebridge_command.hpp"
#include "machine_commands.hpp"
#include "native_admin.hpp"
#include "save_image.hpp"

#include <array>
#include <cstdlib>

#include "appshell/plugins.hpp"
#include "artifactpane.hpp"
#include "command_args.hpp"
#include "command_task.hpp"
#include "device_name.hpp"
#include "devtools.hpp"
#include "local_update.hpp"
#include "localdaemon/execution.hpp"
#include "localdaemon/install_commands.hpp"
#include "localdaemon/update_helper.hpp"
#include "localdaemon/wsl_mount_command.hpp"
#include "localdaemon_commands.hpp"
#include "navigation.hpp"
#include "pairing_commands.hpp"
#include "pluginpane.hpp"
#include "runtime.hpp"
#include "shared_state.hpp"
#include "toast.hpp"

namespace tarvo::shell {
namespace {

using appshell::App;
using appshell::Invocation;
using appshell::Json;

// Where start() runs a handler: `main` calls it at once on the thread that dispatches, `task`
// hands it to spawn_task. A handler that waits or touches the disk for long would hold up the
// dispatching thread under `main`.
enum class Runs { main, task };

// One command: where it runs and what it does. `run` reads its own arguments; for a task
// that happens on the runtime's worker, inside the task.
struct Route {
    std::string_view name;
    Runs runs;
    void (*run)(App&, Invocation&);
};

void reject(Invocation& call, const std::string& text) { call.respond.reject(text); }

// Commands whose owners are not part of this build read their arguments and then refuse,
// so the page learns at once that the feature is missing. Nothing here pretends to succeed.
void not_available(Invocation& call) { reject(call, call.command + " is not available in this build"); }

template <typename... Reads>
void refuse_after_reading(Invocation& call, Reads... reads) {
    std::optional<std::string> refusal;
    ((refusal = refusal ? refusal : reads(call)), ...);
    if (refusal) {
        reject(call, *refusal);
        return;
    }
    not_available(call);
}

// An argument check that answers the reader's refusal, or nothing when the argument reads.
template <typename T>
auto needs(std::string_view key) {
    return [key](Invocation& call) -> std::optional<std::string> {
        auto v = read_arg<T>(call.args, call.command, key);
        if (!v) return v.error();
        return std::nullopt;
    };
}

const std::string kMainWindowRefusal = "The local daemon update requires the main app window";
const std::string kPluginPaneRefusal = "app commands are not available to plugin panes";
const std::string kPackagedWindowRefusal = "Native administrator commands require the packaged main window";

// ---- commands answered here -------------------------------------------------------------

void cmd_local_device_name(App&, Invocation& call) { call.respond.resolve(local_device_name()); }

// Saves with the store's own flags, so the command takes no arguments. A missing store and a
// failed save are both rejected, and null therefore means that the state was saved.
void cmd_save_window_state(App& app, Invocation& call) {
    auto store = app.try_state<appshell::WindowStateStore>();
    if (!store) return reject(call, "the window state is not kept in this build");
    if (auto saved = store->save(app, store->flags()); !saved) return reject(call, saved.error());
    call.respond.resolve(nullptr);
}

// Shared by both commands that mount a pane, so that they answer alike. The ordered JSON keeps
// "token" before "url".
void answer_mount(Invocation& call, const std::expected<PaneMount, std::string>& mount) {
    if (!mount) return reject(call, mount.error());
    call.respond.resolve_json(compact_json(nlohmann::ordered_json{{"token", mount->token}, {"url", mount->url}}));
}

// The arguments are read before the pane store is looked up, so a malformed call gets the reader's
// refusal even where no store exists.
void cmd_plugin_pane_put(App& app, Invocation& call) {
    auto files = read_arg<std::vector<BundleFile>>(call.args, call.command, "files");
    if (!files) return reject(call, files.error());
    auto panes = app.try_state<PluginPanes>();
    if (!panes) return reject(call, "plugin panes are not available in this build");
    answer_mount(call, plugin_pane_put(*panes, *files));
}

// Differs from the plugin pane in its extra "document" argument. The arguments are checked one
// after the other, so with both malformed the page hears about "files".
void cmd_artifact_pane_put(App& app, Invocation& call) {
    auto files = read_arg<std::vector<BundleFile>>(call.args, call.command, "files");
    if (!files) return reject(call, files.error());
    auto document = read_arg<std::string>(call.args, call.command, "document");
    if (!document) return reject(call, document.error());
    auto panes = app.try_state<PluginPanes>();
    if (!panes) return reject(call, "plugin panes are not available in this build");
    answer_mount(call, artifact_pane_put(*panes, *files, *document));
}

void cmd_plugin_pane_drop(App& app, Invocation& call) {
    auto token = read_arg<std::string>(call.args, call.command, "token");
    if (!token) return reject(call, token.error());
    // Without a store there is nothing to drop, so the command still answers null. A page can
    // clean up without knowing whether panes exist here.
    if (auto panes = app.try_state<PluginPanes>()) plugin_pane_drop(*panes, *token);
    call.respond.resolve(nullptr);
}

// Null covers two cases, no update store and a store that holds no snapshot yet. The page cannot
// tell them apart.
void cmd_local_daemon_update_status(App& app, Invocation& call) {
    if (call.window.label != "main") return reject(call, kMainWindowRefusal);
    auto updates = app.try_state<LocalUpdates>();
    auto snapshot = updates ? current_update_snapshot(*updates) : std::nullopt;
    if (!snapshot) return call.respond.resolve(nullptr);
    call.respond.resolve_json(conn::localdaemon::serialize_update_snapshot(*snapshot));
}

// Keeps its refusal until the update procedure is built into this client.
void cmd_update_local_daemon(App&, Invocation& call) {
    if (call.window.label != "main") return reject(call, kMainWindowRefusal);
    not_available(call);
}

// Whether any process holds the update lock; a lock that cannot be tested rejects with the
// reason, so that a caller about to replace files never reads it as "no update runs".
void cmd_local_daemon_update_running(App&, Invocation& call) {
    if (call.window.label != "main") return reject(call, kMainWindowRefusal);
    // The lock test goes to a blocking worker. The lambda copies the responder and nothing else,
    // because the call itself may be gone by the time the answer is known.
    spawn_blocking([respond = call.respond] {
        auto state = conn::localdaemon::update_lock_state();
        if (!state) return respond.reject(state.error().text());
        respond.resolve(*state == conn::localdaemon::UpdateLockState::held);
    });
}

// The answer has three values: "true", "false", and "null" when the summary does not settle the
// question. The test for an empty result must come first, as it guards the dereference after it.
boost::asio::awaitable<CommandAnswer> local_daemon_administrator() {
    auto summary = co_await conn::localdaemon::daemon_execution_summary();
    auto administrator = conn::localdaemon::runs_as_administrator(summary);
    co_return std::string(!administrator ? "null" : *administrator ? "true" : "false");
}

void cmd_local_daemon_administrator(App&, Invocation& call) {
    if (call.window.label != "main") return reject(call, kMainWindowRefusal);
    // The coroutine gets a copy of the responder and takes nothing from the call, so it may
    // outlive this handler.
    run_command(call.respond, local_daemon_administrator());
}

// The state goes in as a plain pointer that is null when none is kept, so native_admin_status has
// to handle both cases.
void cmd_native_admin_status(App& app, Invocation& call) {
    // The shell builds its state without an authorizer: the page then uses the loopback port.
    auto status = native_admin_status(app.try_state<NativeAdminState>().get(), call);
    if (!status) return reject(call, status.error());
    call.respond.resolve_json(std::move(*status));
}

void cmd_native_admin_document_trace(App& app, Invocation& call) {
    // This command is in neither of the dispatcher's two name lists, so the main window check has
    // to be made here.
    if (!is_main_app_window(call)) return reject(call, kPackagedWindowRefusal);
    auto state = app.try_state<NativeAdminState>();
    // With no state there are no navigations to show, and the page gets an empty list instead of a
    // refusal.
    if (!state) return call.respond.resolve(Json::array());
    call.respond.resolve_json(encode_navigation_trace(navigation_trace(*state)));
}

void cmd_set_attention_badge(App& app, Invocation& call) {
    auto count = read_arg<std::uint32_t>(call.args, call.command, "count");
    if (!count) return reject(call, count.error());
    if (auto set = set_attention_badge(app, call.window, *count); !set) return reject(call, set.error());
    call.respond.resolve(nullptr);
}

void cmd_toggle_devtools(App& app, Invocation& call) {
    auto flag = app.try_state<DevtoolsFlag>();
    // A missing flag counts as disabled, so the tools open only where the flag exists and is on.
    if (!flag || !flag->enabled()) return reject(call, "Developer tools are disabled in Settings");
    (void)call.window.open_devtools();  // whether they open is not reported
    call.respond.resolve(nullptr);
}

// Passes the flag and two actions, one that saves the preference and one that applies it to the
// window, to set_devtools_enabled. The flag pointer may be null. The window action holds the call
// by reference, so it must not be kept beyond this function.
void cmd_set_devtools_enabled(App& app, Invocation& call) {
    auto enabled = read_arg<bool>(call.args, call.command, "enabled");
    if (!enabled) return reject(call, enabled.error());
    auto flag = app.try_state<DevtoolsFlag>();
    const auto set = set_devtools_enabled(
        flag.get(), *enabled, [](bool on) { return save_devtools_preference(on); },
        [&call](bool on) { return call.window.set_devtools_allowed(on); });
    if (!set) return reject(call, set.error());
    call.respond.resolve(nullptr);
}

// ---- the table --------------------------------------------------------------------------

constexpr std::array<Route, 36> kRoutes = {{
    {"list_machines", Runs::task, list_machines_command},
    {"discover_machines", Runs::task, discover_machines_command},
    {"connect_machine", Runs::task, connect_machine_command},
    {"disconnect_machine", Runs::task, disconnect_machine_command},
    {"remove_machine", Runs::task, remove_machine_command},
    {"pair_machine", Runs::task, pair_machine_command},
    {"enrol_machine", Runs::task, enrol_machine_command},
    {"peek_machine", Runs::task, peek_machine_command},
    {"device_enroll_key", Runs::task, device_enroll_key_command},
    {"local_device_name", Runs::main, cmd_local_device_name},
    {"save_window_state", Runs::main, cmd_save_window_state},
    {"toggle_devtools", Runs::main, cmd_toggle_devtools},
    {"set_devtools_enabled", Runs::task, cmd_set_devtools_enabled},
    {"plugin_pane_put", Runs::main, cmd_plugin_pane_put},
    {"plugin_pane_drop", Runs::main, cmd_plugin_pane_drop},
    {"artifact_pane_put", Runs::main, cmd_artifact_pane_put},
    {"reveal_chat_path", Runs::task, reveal_chat_path_command},
    {"open_chat_path", Runs::task, open_chat_path_command},
    {"save_image", Runs::task, [](App& app, Invocation& call) { save_image(app, std::move(call)); }},
    {"notify_with_target", Runs::task, notify_with_target},
    {"set_attention_badge", Runs::main, cmd_set_attention_badge},
    {"chrome_bridge_setup", Runs::task, chrome_bridge_setup_command},
    {"wsl_mount_drive", Runs::task, wsl_mount_drive_command},
    {"local_daemon_targets", Runs::task, local_daemon_targets_command},
    {"install_local_daemon", Runs::task, install_local_daemon_command},
    {"uninstall_local_daemon", Runs::task, uninstall_local_daemon_command},
    {"update_local_daemon", Runs::main, cmd_update_local_daemon},
    {"local_daemon_update_running", Runs::task, cmd_local_daemon_update_running},
    {"local_daemon_update_status", Runs::main, cmd_local_daemon_update_status},
    {"local_daemon_administrator", Runs::task, cmd_local_daemon_administrator},
    {"native_admin_status", Runs::main, cmd_native_admin_status},
    {"native_admin_document_trace", Runs::main, cmd_native_admin_document_trace},
    {"native_admin_open", Runs::main, native_admin_command},
    {"native_admin_send", Runs::main, native_admin_command},
    {"native_admin_receive", Runs::main, native_admin_command},
    {"native_admin_close", Runs::main, native_admin_command},
}};

// Compares whole names, case included, and the first match wins. The pointer refers to the
// constant table and stays valid for the life of the process. Null means an unknown name.
const Route* find_route(std::string_view name) {
    for (const auto& r : kRoutes)
        if (r.name == name) return &r;
    return nullptr;
}

// The four commands that skip the window and plugin pane checks of the dispatcher.
// native_admin_status and native_admin_document_trace are left out on purpose of that rule and
// pass through the general checks. A name added here relies wholly on its handler's own checks.
bool is_admin_command(std::string_view name) {
    return name == "native_admin_open" || name == "native_admin_send" || name == "native_admin_close" ||
           name == "native_admin_receive";
}

// The commands that need the main window showing the app. Their handlers test only the window's
// label, so a new command of this kind belongs in this list to have the web view's address checked
// too.
bool is_main_window_command(std::string_view name) {
    return name == "update_local_daemon" || name == "local_daemon_update_running" ||
           name == "local_daemon_update_status" || name == "local_daemon_administrator";
}

// A `main` handler has returned when this returns; a `task` handler may not have begun.
void start(App& app, const Route& route, Invocation call) {
    if (route.runs == Runs::main) {
        route.run(app, call);
        return;
    }
    // The call moves into the task, since the caller's copy ends with the dispatch. The lambda is
    // mutable because handlers take the call by non-const reference. The app is held by reference
    // and must outlive the task.
    spawn_task([&app, run = route.run, call = std::move(call)]() mutable { run(app, call); });
}

}  // namespace

// The label alone is not enough, because the main web view could show another address. A call
// without a known address is not from the main window.
bool is_main_app_window(const Invocation& call) {
    return call.webview_label == "main" && call.webview_url && is_allowed_navigation(*call.webview_url);
}

// True means that the name is known and the call has been taken over, also when it was refused.
// False leaves the call unanswered for the caller to reject.
bool dispatch_app_command(App& app, Invocation call) {
    const Route* route = find_route(call.command);
    if (route == nullptr) return false;

    // 1. Administrator commands: their own checks decide who may use them.
    if (is_admin_command(call.command)) {
        // This comes before the plugin pane check, so an administrator command from a pane reaches
        // its handler and is judged there.
        start(app, *route, std::move(call));
        return true;
    }
    // 2. Commands of the local daemon update need the main window showing the app.
    if (is_main_window_command(call.command) && !is_main_app_window(call)) {
        reject(call, kMainWindowRefusal);
        return true;
    }
    // 3. Plugin panes get none of the app's commands. Both the web view's address and the
    //    sending frame are judged: a pane is a child frame of the main web view.
    if (!call.webview_url || is_plugin_pane_origin(*call.webview_url) || is_plugin_pane_origin(call.frame_origin)) {
        // A call without a web view address cannot be shown to come from the app, so it gets the
        // same refusal as a pane.
        reject(call, kPluginPaneRefusal);
        return true;
    }
    start(app, *route, std::move(call));
    return true;
}

}  // namespace tarvo::shell
