/*
 * Carries out connect, disconnect, remove and peek for machines already in the store, and turns
 * what a splice's connections report into state events. The first three hold the machine's
 * operation lock from start to end, so for one id they run one at a time, and they take the splice
 * map or the store only for short steps inside it. Connect puts an entry into the map; disconnect
 * and remove take it out and stop it. Peek works from the stored record and uses neither the
 * operation lock nor the map.
 */
#include "machine_operations.hpp"

#include <boost/asio/this_coro.hpp>

#include "loopback_gate.hpp"
#include "machine_trace.hpp"
#include "store.hpp"
#include "verify.hpp"

namespace tarvo::conn {
namespace {

using boost::asio::awaitable;

// The record is copied because the pointer refers into the store, which may change once `with` has
// released its lock.
std::optional<MachineRecord> copy_record(MachineStore& store, std::string_view id) {
    const MachineRecord* r = find_machine_record(store, id);
    return r != nullptr ? std::optional<MachineRecord>(*r) : std::nullopt;
}

// Takes the machine's entry out of the splice map, if there is one.
awaitable<std::shared_ptr<SpliceEntry>> take_splice(MachinesState& state, const std::string& id) {
    co_return co_await state.splices.with([&id](SpliceMap& map) -> std::shared_ptr<SpliceEntry> {
        auto it = map.find(id);
        if (it == map.end()) return nullptr;
        auto entry = std::move(it->second);
        map.erase(it);
        return entry;
    });
}

// Accepts null, so remove_machine can call it without checking. The entry goes away with this
// call; if nobody else holds it, its HandshakeStates is ended by then, and no late report can
// follow the "disconnected" that the callers send.
awaitable<void> stop_entry(std::shared_ptr<SpliceEntry> entry) {
    if (!entry) co_return;
    co_await stop_splice(std::move(entry->splice));
}

}  // namespace

void HandshakeStates::report(std::optional<std::string> refusal) {
    if (!refusal) return show(std::nullopt);
    show(format_pairing_error(PairingError(PairingError::Tls{std::move(*refusal)})));
}

void HandshakeStates::unreachable(std::string why) { show(std::move(why)); }

// The mutex stays held while the event is sent, so events leave in the order in which shown_
// changes; a sink must therefore not call back into this object. For example, two refusals with
// the same words send one "error", the next accepted handshake sends "connected", and another
// accepted one sends nothing.
void HandshakeStates::show(std::optional<std::string> error) {
    std::lock_guard guard(mutex_);
    if (ended_ || error == shown_) return;
    // A first accepted handshake changes nothing: the machine already reads "connected".
    bool was_shown = shown_.has_value();
    shown_ = std::move(error);
    if (shown_) {
        events_->emit_machine_state(id_, ConnectionState::error, *shown_);
    } else if (was_shown) {
        events_->emit_machine_state(id_, ConnectionState::connected);
    }
}

void HandshakeStates::end() {
    std::lock_guard guard(mutex_);
    ended_ = true;
}

awaitable<std::expected<ProxyEndpointValue, PairingError>> connect_machine(MachinesState& state, std::string id) {
    trace_machine("connect " + id + " asked");
    MachineOperationGuard operation = co_await lock_machine_operation(state, id);
    trace_machine("connect " + id + " its turn");

    // An existing splice is reused while its port still answers like a gate.
    struct Seen {
        std::string token;
        std::uint16_t port = 0;
        bool running = false;
    };
    auto seen = co_await state.splices.with([&id](SpliceMap& map) -> std::optional<Seen> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return Seen{it->second->token, it->second->splice.proxy_port, splice_is_running(it->second->splice)};
    });
    if (seen) {
        // A splice known to have stopped is not probed. The probe has to be awaited, so it runs
        // between two short holds of the map lock and uses copied values.
        bool alive = seen->running && co_await probe_splice_alive(seen->port);
        // The entry is looked up again because the map was unlocked during the probe. If its token
        // now differs, a failed probe was about another splice: with token A seen and B now in the
        // map, B's port and token are the answer.
        auto reuse = co_await state.splices.with(
            [&](SpliceMap& map) -> std::pair<std::optional<ProxyEndpointValue>, std::shared_ptr<SpliceEntry>> {
                auto it = map.find(id);
                if (it == map.end()) return {std::nullopt, nullptr};
                const SpliceEntry& e = *it->second;
                if (alive || e.token != seen->token) {
                    return {ProxyEndpointValue{e.splice.proxy_port, e.token}, nullptr};
                }
                // Moved out rather than destroyed here: ending its HandshakeStates can wait for an
                // event being sent, and the map lock should not be held through that.
                auto dead = std::move(it->second);
                map.erase(it);
                return {std::nullopt, std::move(dead)};
            });
        // A dead entry is dropped, which signals its accept loop to end.
        if (reuse.first) {
            trace_machine("connect " + id + " splice kept, port " +
                          std::to_string(reuse.first->proxy_port));
            co_return *reuse.first;
        }
    }

    auto record = co_await state.store.with([&id](MachineStore& s) { return copy_record(s, id); });
    if (!record) co_return std::unexpected(PairingError(PairingError::MachineNotFound{id}));

    state.emit_machine_state(id, ConnectionState::connecting);
    // The error returns below go through here, so the "connecting" already sent is followed by
    // "error" with the failure the caller gets.
    auto fail = [&](PairingError error) -> std::expected<ProxyEndpointValue, PairingError> {
        state.emit_machine_state(id, ConnectionState::error, format_pairing_error(error));
        return std::unexpected(std::move(error));
    };
    auto tls = machine_client_config(*record);
    if (!tls) co_return fail(tls.error());
    auto token = new_gate_token();
    const auto io = [](std::string text) {
        return PairingError::io(make_error_code(boost::system::errc::io_error), std::move(text));
    };
    if (!token) co_return fail(io(token.error()));
    auto executor = co_await boost::asio::this_coro::executor;
    auto listener = bind_loopback_listener(executor);
    if (!listener) co_return fail(io(listener.error()));
    SpliceSettings settings{.host = record->host,
                            .port = record->port,
                            .tls = *tls,
                            .server_name = daemon_server_name(record->host),
                            .connect_time_limit = splice_connect_time_limit};
    // Shared by both callbacks and the map entry: connections that outlive the entry still have a
    // valid object to report to, which by then ignores them.
    auto handshakes = std::make_shared<HandshakeStates>(state.events(), id);
    settings.handshake_report = [handshakes](std::optional<std::string> refusal) {
        handshakes->report(std::move(refusal));
    };
    settings.reach_report = [handshakes](std::string why) {
        handshakes->unreachable(std::move(why));
    };
    auto splice = start_splice(std::move(*listener), *token, std::move(settings));
    if (!splice) co_return fail(io(splice.error()));

    ProxyEndpointValue endpoint{splice->proxy_port, *token};
    auto entry = std::make_shared<SpliceEntry>(*token, std::move(*splice), handshakes);
    auto replaced = co_await state.splices.with([&](SpliceMap& map) {
        // map[id] creates a null pointer for a new id, so `replaced` is then null and resetting it
        // does nothing. An old entry is let go after the map lock is released and before
        // "connected" is sent.
        auto old = std::exchange(map[id], std::move(entry));
        return old;
    });
    replaced.reset();
    state.emit_machine_state(id, ConnectionState::connected);
    trace_machine("connect " + id + " splice started, port " + std::to_string(endpoint.proxy_port));
    co_return endpoint;
}

awaitable<void> disconnect_machine(MachinesState& state, std::string id) {
    MachineOperationGuard operation = co_await lock_machine_operation(state, id);
    auto entry = co_await take_splice(state, id);
    if (!entry) co_return;
    co_await stop_entry(std::move(entry));
    trace_machine("disconnect " + id + " splice stopped");
    state.emit_machine_state(id, ConnectionState::disconnected);
}

// The splice goes first and the record second, both under the operation lock, so after a
// successful removal a connect waiting for the same id finds neither and answers MachineNotFound.
awaitable<std::expected<void, PairingError>> remove_machine(MachinesState& state, std::string id) {
    MachineOperationGuard operation = co_await lock_machine_operation(state, id);
    auto entry = co_await take_splice(state, id);
    co_await stop_entry(std::move(entry));
    auto removed = co_await state.store.with([&id](MachineStore& s) { return remove_machine_record(s, id); });
    if (!removed) co_return std::unexpected(removed.error());
    state.emit_machine_state(id, ConnectionState::disconnected);
    co_return std::expected<void, PairingError>{};
}

awaitable<std::expected<ProxyEndpointValue, std::string>> peek_machine(MachinesState& state, std::string id) {
    auto record = co_await state.store.with([&id](MachineStore& s) { return copy_record(s, id); });
    if (!record) co_return std::unexpected(format_pairing_error(PairingError::MachineNotFound{id}));
    auto tls = machine_client_config(*record);
    if (!tls) {
        // A record whose TLS settings cannot be built counts as a certificate mismatch, and no
        // connection is tried.
        co_return std::unexpected(PeekFailure{PeekFailureKind::CertificateMismatch, format_pairing_error(tls.error())}.text());
    }
    // Built first: GCC 12 mishandles aggregate temporaries inside a co_await expression.
    PeekTarget target{.host = record->host, .port = record->port, .tls = *tls,
                      .server_name = daemon_server_name(record->host)};
    auto peek = co_await open_peek(std::move(target));
    if (!peek) co_return std::unexpected(peek.error().text());
    co_return ProxyEndpointValue{peek->port, peek->token};
}

}  // namespace tarvo::conn
