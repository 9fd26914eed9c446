/*
 * Answers the page's commands for pairing, enrolling and discovering machines and for the device's
 * enrolment key. Each command handler reads its arguments, if it has any, looks up the shared
 * machine store and hands a coroutine to run_command, so the work itself runs as a task. The
 * coroutine's answer is JSON text for success and failure alike, while the handlers reject early
 * with plain text, or with ready JSON where pairing needs its {kind, message} shape.
 */
#include "pairing_commands.hpp"

#include <glib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "command_args.hpp"
#include "command_records.hpp"
#include "command_task.hpp"
#include "discover.hpp"
#include "enrolkey.hpp"
#include "machine_records.hpp"
#include "machines_state.hpp"
#include "pairing.hpp"

namespace tarvo::shell {
namespace {

using appshell::App;
using appshell::Invocation;
using conn::MachinesState;
using conn::PairingError;

const std::string kNoMachinesState = "the machine store is not loaded";

// An optional text argument: absent and null are none.
std::expected<std::optional<std::string>, std::string> optional_text(const Invocation& call,
                                                                     std::string_view key) {
    // Arguments that are not an object count as absent here. A value that is present but not text
    // is still an error, with the reader's message.
    if (!call.args.is_object()) return std::nullopt;
    const auto it = call.args.find(key);
    if (it == call.args.end() || it->is_null()) return std::nullopt;
    auto value = read_arg<std::string>(call.args, call.command, key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

PairingErrorFacts facts_of(const PairingError& error) {
    // Starts from `Other`, so an error matching none of the four tests keeps it. The code word and
    // the display text are filled in for every error, `Other` included.
    PairingErrorVariant variant = PairingErrorVariant::Other;
    if (error.is<PairingError::NotPreauthorized>()) variant = PairingErrorVariant::NotPreauthorized;
    if (error.is<PairingError::Unreachable>()) variant = PairingErrorVariant::Unreachable;
    if (error.is<PairingError::NoAnswer>()) variant = PairingErrorVariant::NoAnswer;
    if (error.is<PairingError::CaMismatch>()) variant = PairingErrorVariant::CaMismatch;
    return PairingErrorFacts{variant, std::string(conn::pair_failure_kind_word(conn::pairing_error_code(error))),
                             conn::format_pairing_error(error)};
}

// pair_machine rejects with {kind, message}; key and store failures are of kind "unknown".
std::string pair_rejection_json(const conn::PairCommandFailure& failure) {
    // A failure holds either a plain text or a PairingError. The text case returns first, which is
    // what makes the std::get below valid.
    if (const auto* text = std::get_if<std::string>(&failure)) {
        return encode_pair_error(PairErrorReply{"unknown", *text});
    }
    return encode_pair_error(pair_error_reply(facts_of(std::get<PairingError>(failure))));
}

// enrol_machine rejects with one text: a bare code for four failures, else the display text.
std::string enrol_rejection_json(const conn::PairCommandFailure& failure) {
    // Encoded as a JSON string, because a coroutine's refusal has to be JSON text like its reply.
    if (const auto* text = std::get_if<std::string>(&failure)) return json_text(*text);
    return json_text(enrol_error_text(facts_of(std::get<PairingError>(failure))));
}

// Pairing and enrolling both answer with this record, so the page reads one shape from either
// command.
std::string machine_json(const conn::MachineView& v) {
    return encode_machine(
        MachineView{.id = v.id, .name = v.name, .host = v.host, .port = v.port, .caFingerprint = v.ca_fingerprint});
}

// Parameters are taken by value: the coroutine frame then owns the arguments and a share of the
// store while it is suspended, after the command handler has returned. References would dangle.
// The three coroutines below follow the same rule.
boost::asio::awaitable<CommandAnswer> pair(std::shared_ptr<MachinesState> state, conn::PairMachineArgs args) {
    auto result = co_await conn::pair_machine(*state, std::move(args));
    if (!result) co_return std::unexpected(pair_rejection_json(result.error()));
    co_return machine_json(*result);
}

boost::asio::awaitable<CommandAnswer> enrol(std::shared_ptr<MachinesState> state, conn::EnrolMachineArgs args) {
    auto result = co_await conn::enrol_machine(*state, std::move(args));
    if (!result) co_return std::unexpected(enrol_rejection_json(result.error()));
    co_return machine_json(*result);
}

boost::asio::awaitable<CommandAnswer> discover(std::shared_ptr<MachinesState> state,
                                               conn::DiscoveryOptions options) {
    auto found = co_await conn::discover_machines(*state, std::move(options));
    if (!found) co_return std::unexpected(json_text(found.error()));
    std::vector<DiscoveredMachine> rows;
    rows.reserve(found->size());
    for (auto& row : *found) {
        // The strings are moved out of the result, which is not read again after the loop; an
        // empty result gives an empty list, not a refusal.
        rows.push_back(DiscoveredMachine{.name = std::move(row.name),
                                         .host = std::move(row.host),
                                         .port = row.port,
                                         .daemonVersion = std::move(row.daemon_version),
                                         .paired = row.paired});
    }
    co_return encode_discovered_machines(std::move(rows));
}

boost::asio::awaitable<CommandAnswer> enroll_key(std::shared_ptr<MachinesState> state) {
    auto key = co_await conn::load_enrolment_key(*state);
    if (!key) co_return std::unexpected(json_text(key.error()));
    // The reply holds only the key's fingerprint and the device id derived from it, not the key.
    co_return encode_device_enroll_key(
        DeviceEnrollKey{.fingerprint = key->fingerprint, .deviceId = conn::enrolment_device_id(*key)});
}

}  // namespace

// Arguments are read in a fixed order and the first bad one ends the command with its message as
// plain text, so a call with two bad arguments reports just the earlier one. The two optional
// texts may be absent or null.
void pair_machine_command(App& app, Invocation& call) {
    auto host = read_arg<std::string>(call.args, call.command, "host");
    if (!host) return call.respond.reject(host.error());
    auto port = read_arg<std::uint16_t>(call.args, call.command, "port");
    if (!port) return call.respond.reject(port.error());
    auto code = read_arg<std::string>(call.args, call.command, "code");
    if (!code) return call.respond.reject(code.error());
    auto device_name = read_arg<std::string>(call.args, call.command, "deviceName");
    if (!device_name) return call.respond.reject(device_name.error());
    auto machine_name = optional_text(call, "machineName");
    if (!machine_name) return call.respond.reject(machine_name.error());
    auto expected = optional_text(call, "expectedCaFingerprint");
    if (!expected) return call.respond.reject(expected.error());

    // Looked up after the arguments, so a malformed call gets its argument error even when no
    // store is loaded.
    auto state = app.try_state<MachinesState>();
    // Encoded in the {kind, message} shape that the coroutine's own failures use, with kind
    // "unknown"; the other commands here reject with the bare text.
    if (!state) return call.respond.reject_json(encode_pair_error(PairErrorReply{"unknown", kNoMachinesState}));
    // Must be computed before the next statement, which moves the host's text away.
    std::string name = choose_machine_name(*machine_name, *host);
    run_command(call.respond, pair(state, conn::PairMachineArgs{std::move(*host), *port, std::move(*code),
                                                                std::move(*device_name), std::move(name),
                                                                std::move(*expected)}));
}

void enrol_machine_command(App& app, Invocation& call) {
    auto host = read_arg<std::string>(call.args, call.command, "host");
    if (!host) return call.respond.reject(host.error());
    auto port = read_arg<std::uint16_t>(call.args, call.command, "port");
    if (!port) return call.respond.reject(port.error());
    auto fingerprint = read_arg<std::string>(call.args, call.command, "caFingerprint");
    if (!fingerprint) return call.respond.reject(fingerprint.error());
    // Read directly and not through optional_text, so unlike in pairing a null or absent name is
    // not turned into none before the reader sees it.
    auto machine_name = read_arg<std::string>(call.args, call.command, "machineName");
    if (!machine_name) return call.respond.reject(machine_name.error());

    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject(kNoMachinesState);
    // As in pairing, the name is chosen while `host` still holds its text.
    std::string name = choose_machine_name(*machine_name, *host);
    run_command(call.respond, enrol(state, conn::EnrolMachineArgs{std::move(*host), *port, std::move(*fingerprint),
                                                                  std::move(name)}));
}

void discover_machines_command(App& app, Invocation& call) {
    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject(kNoMachinesState);
    conn::DiscoveryOptions options;
    // Under automation each step of the search is written down, so that a test that finds
    // nothing on its tailnet can tell which probe missed its limit and where.
    if (app.options().automation) {
        // Captures nothing, so it can be called safely after this handler has returned. Without
        // automation the trace callback is left as the options' default.
        options.trace = [](const std::string& line) {
            // The clock counts microseconds and never runs backwards, so dividing by 1e6 gives
            // seconds: 12345678 prints as "12.346 s". Differences between lines give the length of
            // each step.
            std::fprintf(stderr, "tarvo: %.3f s: tailnet %s\n", g_get_monotonic_time() / 1e6, line.c_str());
        };
    }
    run_command(call.respond, discover(state, std::move(options)));
}

// Takes no arguments, so a missing store is the only refusal made here; a key that cannot be
// loaded is reported by the coroutine.
void device_enroll_key_command(App& app, Invocation& call) {
    auto state = app.try_state<MachinesState>();
    if (!state) return call.respond.reject(kNoMachinesState);
    run_command(call.respond, enroll_key(state));
}

}  // namespace tarvo::shell
