#include "pairing_commands.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <optional>
#include <string>

#include "command_args.hpp"
#include "command_records.hpp"
#include "discover.hpp"
#include "enrolkey.hpp"
#include "machine_records.hpp"
#include "machines_state.hpp"
#include "pairing.hpp"
#include "runtime.hpp"

namespace tarvo::shell {
namespace {

using appshell::App;
using appshell::Invocation;
using appshell::Json;
using appshell::Responder;
using conn::PairingError;

const std::string kNoMachinesState = "the machines state is not available";

// Runs the command's coroutine on the runtime; one that ends by an exception still
// answers, so the page never waits forever.
template <class Task>
void spawn_command(Responder respond, Task task, std::function<void(const Responder&)> on_exception) {
    boost::asio::co_spawn(runtime(), std::move(task),
                          [respond = std::move(respond), on_exception](std::exception_ptr e) {
                              if (e) on_exception(respond);
                          });
}

// An optional text argument: absent and null are none.
std::expected<std::optional<std::string>, std::string> optional_text(const Invocation& call,
                                                                     std::string_view key) {
    if (!call.args.is_object()) return std::nullopt;
    const auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return std::nullopt;
    auto value = read_arg<std::string>(call.args, call.command, key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

PairingErrorFacts facts_of(const PairingError& error) {
    PairingErrorVariant variant = PairingErrorVariant::Other;
    if (error.is<PairingError::NotPreauthorized>()) variant = PairingErrorVariant::NotPreauthorized;
    if (error.is<PairingError::Unreachable>()) variant = PairingErrorVariant::Unreachable;
    if (error.is<PairingError::NoAnswer>()) variant = PairingErrorVariant::NoAnswer;
    if (error.is<PairingError::CaMismatch>()) variant = PairingErrorVariant::CaMismatch;
    return PairingErrorFacts{variant, std::string(conn::pair_failure_kind_word(conn::pairing_error_code(error))),
                             conn::format_pairing_error(error)};
}

std::string pair_rejection_json(const conn::PairCommandFailure& failure) {
    if (const auto* text = std::get_if<std::string>(&failure)) {
        return encode_pair_error(PairErrorReply{"unknown", *text});
    }
    return encode_pair_error(pair_error_reply(facts_of(std::get<PairingError>(failure))));
}

std::string enrol_rejection_text(const conn::PairCommandFailure& failure) {
    if (const auto* text = std::get_if<std::string>(&failure)) return *text;
    return enrol_error_text(facts_of(std::get<PairingError>(failure)));
}

std::string machine_json(const conn::MachineView& view) {
    return encode_machine(MachineView{view.id, view.name, view.host, view.port, view.ca_fingerprint});
}

void reject_pair(const Responder& respond, const std::string& text) {
    respond.reject_json(encode_pair_error(PairErrorReply{"unknown", text}));
}

void reject_text(const Responder& respond, const std::string& text) { respond.reject(Json(text)); }

const std::string kUnexpected = "the command ended unexpectedly";

}  // namespace

void pair_machine_command(App& app, Invocation& call) {
    auto host = read_arg<std::string>(call.args, call.command, "host");
    if (!host) return reject_text(call.respond, host.error());
    auto port = read_arg<std::uint16_t>(call.args, call.command, "port");
    if (!port) return reject_text(call.respond, port.error());
    auto code = read_arg<std::string>(call.args, call.command, "code");
    if (!code) return reject_text(call.respond, code.error());
    auto device_name = read_arg<std::string>(call.args, call.command, "deviceName");
    if (!device_name) return reject_text(call.respond, device_name.error());
    auto machine_name = optional_text(call, "machineName");
    if (!machine_name) return reject_text(call.respond, machine_name.error());
    auto expected = optional_text(call, "expectedCaFingerprint");
    if (!expected) return reject_text(call.respond, expected.error());

    auto state = app.try_state<conn::MachinesState>();
    if (!state) return reject_pair(call.respond, kNoMachinesState);
    conn::PairMachineArgs args{*host, *port, std::move(*code), std::move(*device_name),
                               choose_machine_name(*machine_name, *host), std::move(*expected)};
    spawn_command(
        call.respond,
        [state, args = std::move(args), respond = call.respond]() mutable -> boost::asio::awaitable<void> {
            auto result = co_await conn::pair_machine(*state, std::move(args));
            if (result) {
                respond.resolve_json(machine_json(*result));
            } else {
                respond.reject_json(pair_rejection_json(result.error()));
            }
        },
        [](const Responder& r) { reject_pair(r, kUnexpected); });
}

void enrol_machine_command(App& app, Invocation& call) {
    auto host = read_arg<std::string>(call.args, call.command, "host");
    if (!host) return reject_text(call.respond, host.error());
    auto port = read_arg<std::uint16_t>(call.args, call.command, "port");
    if (!port) return reject_text(call.respond, port.error());
    auto fingerprint = read_arg<std::string>(call.args, call.command, "caFingerprint");
    if (!fingerprint) return reject_text(call.respond, fingerprint.error());
    auto machine_name = read_arg<std::string>(call.args, call.command, "machineName");
    if (!machine_name) return reject_text(call.respond, machine_name.error());

    auto state = app.try_state<conn::MachinesState>();
    if (!state) return reject_text(call.respond, kNoMachinesState);
    conn::EnrolMachineArgs args{*host, *port, std::move(*fingerprint),
                                choose_machine_name(*machine_name, *host)};
    spawn_command(
        call.respond,
        [state, args = std::move(args), respond = call.respond]() mutable -> boost::asio::awaitable<void> {
            auto result = co_await conn::enrol_machine(*state, std::move(args));
            if (result) {
                respond.resolve_json(machine_json(*result));
            } else {
                respond.reject(Json(enrol_rejection_text(result.error())));
            }
        },
        [](const Responder& r) { reject_text(r, kUnexpected); });
}

void discover_machines_command(App& app, Invocation& call) {
    auto state = app.try_state<conn::MachinesState>();
    if (!state) return reject_text(call.respond, kNoMachinesState);
    spawn_command(
        call.respond,
        [state, respond = call.respond]() -> boost::asio::awaitable<void> {
            auto found = co_await conn::discover_machines(*state);
            if (!found) {
                respond.reject(Json(found.error()));
                co_return;
            }
            std::vector<DiscoveredMachine> rows;
            rows.reserve(found->size());
            for (auto& row : *found) {
                rows.push_back(DiscoveredMachine{std::move(row.name), std::move(row.host), row.port,
                                                 std::move(row.daemon_version), row.paired});
            }
            respond.resolve_json(encode_discovered_machines(std::move(rows)));
        },
        [](const Responder& r) { reject_text(r, kUnexpected); });
}

void device_enroll_key_command(App& app, Invocation& call) {
    auto state = app.try_state<conn::MachinesState>();
    if (!state) return reject_text(call.respond, kNoMachinesState);
    spawn_command(
        call.respond,
        [state, respond = call.respond]() -> boost::asio::awaitable<void> {
            auto key = co_await conn::load_enrolment_key(*state);
            if (!key) {
                respond.reject(Json(key.error()));
                co_return;
            }
            respond.resolve_json(
                encode_device_enroll_key(DeviceEnrollKey{key->fingerprint, conn::enrolment_device_id(*key)}));
        },
        [](const Responder& r) { reject_text(r, kUnexpected); });
}

}  // namespace tarvo::shell
