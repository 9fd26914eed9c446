#include "machine_commands.hpp"

#include "command_task.hpp"
#include "machine_records.hpp"
#include "machines_state.hpp"

namespace tarvo::shell {
namespace {

using conn::MachinesState;

MachineView page_view(const conn::MachineView& v) {
    return MachineView{.id = v.id, .name = v.name, .host = v.host, .port = v.port, .caFingerprint = v.ca_fingerprint};
}

boost::asio::awaitable<CommandAnswer> list_machines(std::shared_ptr<MachinesState> state) {
    if (const auto& why = state->store_unavailable()) {
        co_return std::unexpected(json_text("the machine store cannot be read: " + *why));
    }
    auto listing = co_await state->store.with([](conn::MachineStore& s) { return conn::list_machine_views(s); });
    std::vector<MachineView> views;
    for (const auto& v : listing.machines) views.push_back(page_view(v));
    // A record that cannot be read is still listed, so that the person can remove it, and its
    // reason goes out as that machine's error.
    for (const auto& b : listing.broken) {
        views.push_back(MachineView{.id = b.id, .name = b.name, .host = b.host, .port = b.port, .caFingerprint = ""});
    }
    std::string answer = encode_machine_list(views);
    for (const auto& b : listing.broken) state->emit_machine_state(b.id, conn::ConnectionState::error, b.error);
    co_return answer;
}

}  // namespace

void list_machines_command(appshell::App& app, appshell::Invocation& call) {
    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject("the machine store is not loaded");
    run_command(call.respond, list_machines(state));
}

}  // namespace tarvo::shell
