/*
 * Serves the page's commands over stored machines. Each handler takes the shared machines state
 * from the app, rejects when there is none, and hands a coroutine to run_command. The four
 * commands that act on one machine go through with_id, which reads the id first. The coroutines
 * hold the state by shared pointer, so it stays alive after the handler has returned, and they
 * answer with JSON text.
 */
#include "machine_commands.hpp"

#include "command_args.hpp"
#include "command_records.hpp"
#include "command_task.hpp"
#include "machine_operations.hpp"
#include "machine_records.hpp"
#include "machines_state.hpp"

namespace tarvo::shell {
namespace {

using conn::MachinesState;

MachineView page_view(const conn::MachineView& v) {
    return MachineView{.id = v.id, .name = v.name, .host = v.host, .port = v.port, .caFingerprint = v.ca_fingerprint};
}

boost::asio::awaitable<CommandAnswer> list_machines(std::shared_ptr<MachinesState> state) {
    // An unreadable store fails the whole listing, whereas a single unreadable record only lands
    // in listing.broken.
    if (const auto& why = state->store_unavailable()) {
        co_return std::unexpected(json_text("the machine store cannot be read: " + *why));
    }
    // Readable and broken records come from one access to the store, and the views are built after
    // that access has ended.
    auto listing = co_await state->store.with([](conn::MachineStore& s) { return conn::list_machine_views(s); });
    std::vector<MachineView> views;
    for (const auto& v : listing.machines) views.push_back(page_view(v));
    // A record that cannot be read is still listed, so that the person can remove it, and its
    // reason goes out as that machine's error.
    for (const auto& b : listing.broken) {
        views.push_back(MachineView{.id = b.id, .name = b.name, .host = b.host, .port = b.port, .caFingerprint = ""});
    }
    std::string answer = encode_machine_list(views);
    // These events go out before the answer is returned, so a listener can see an error for an id
    // ahead of the list that names it. They are sent again on each listing.
    for (const auto& b : listing.broken) state->emit_machine_state(b.id, conn::ConnectionState::error, b.error);
    co_return answer;
}

std::string endpoint_json(const conn::ProxyEndpointValue& e) {
    return encode_proxy_endpoint(ProxyEndpoint{.proxyPort = e.proxy_port, .proxyToken = e.proxy_token});
}

boost::asio::awaitable<CommandAnswer> connect(std::shared_ptr<MachinesState> state, std::string id) {
    auto endpoint = co_await conn::connect_machine(*state, std::move(id));
    if (!endpoint) co_return std::unexpected(json_text(conn::format_pairing_error(endpoint.error())));
    co_return endpoint_json(*endpoint);
}

boost::asio::awaitable<CommandAnswer> disconnect(std::shared_ptr<MachinesState> state, std::string id) {
    // There is no result to check, so a normal return always answers null.
    co_await conn::disconnect_machine(*state, std::move(id));
    co_return std::string("null");
}

boost::asio::awaitable<CommandAnswer> remove(std::shared_ptr<MachinesState> state, std::string id) {
    auto removed = co_await conn::remove_machine(*state, std::move(id));
    if (!removed) co_return std::unexpected(json_text(conn::format_pairing_error(removed.error())));
    co_return std::string("null");
}

boost::asio::awaitable<CommandAnswer> peek(std::shared_ptr<MachinesState> state, std::string id) {
    auto endpoint = co_await conn::peek_machine(*state, std::move(id));
    // This error goes to json_text as it is, while connect and remove first format theirs with
    // format_pairing_error.
    if (!endpoint) co_return std::unexpected(json_text(endpoint.error()));
    co_return endpoint_json(*endpoint);
}

// Reads `id`, then runs the command's coroutine with the machines state.
void with_id(appshell::App& app, appshell::Invocation& call,
             boost::asio::awaitable<CommandAnswer> (*command)(std::shared_ptr<MachinesState>, std::string)) {
    // The id is checked before the state, so a bad id is reported as such even when no store is
    // loaded.
    auto id = read_arg<std::string>(call.args, call.command, "id");
    if (!id) return call.respond.reject(id.error());
    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject("the machine store is not loaded");
    run_command(call.respond, command(state, std::move(*id)));
}

}  // namespace

void connect_machine_command(appshell::App& app, appshell::Invocation& call) { with_id(app, call, connect); }
void disconnect_machine_command(appshell::App& app, appshell::Invocation& call) { with_id(app, call, disconnect); }
void remove_machine_command(appshell::App& app, appshell::Invocation& call) { with_id(app, call, remove); }
void peek_machine_command(appshell::App& app, appshell::Invocation& call) { with_id(app, call, peek); }

void list_machines_command(appshell::App& app, appshell::Invocation& call) {
    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject("the machine store is not loaded");
    run_command(call.respond, list_machines(state));
}

}  // namespace tarvo::shell
