#pragma once
// The stages an installation of the daemon passes through and the progress payload each one
// becomes ("daemon-install" events): {phase, downloaded?, total?, message?}, keys in this order,
// an absent value left out. Pure; any thread.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tarvo::conn::localdaemon {

struct InstallStage {
    enum class Kind { Downloading, Verifying, Placing, Registering, Starting, Done, Failed };
    Kind kind = Kind::Downloading;
    std::uint64_t downloaded = 0;        // Downloading
    std::optional<std::uint64_t> total;  // Downloading, when the server declared a length
    std::string message;                 // Failed

    static InstallStage downloading(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        return {Kind::Downloading, downloaded, total, {}};
    }
    static InstallStage of(Kind kind) { return {kind, 0, std::nullopt, {}}; }
    static InstallStage failed(std::string message) {
        return {Kind::Failed, 0, std::nullopt, std::move(message)};
    }
};

// Where the payloads go; a failure to deliver one is the receiver's to drop.
using InstallEmitter = std::function<void(const nlohmann::ordered_json&)>;

nlohmann::ordered_json install_stage_payload(const InstallStage& stage);
void emit_install_stage(const InstallEmitter& emit, const InstallStage& stage);

}  // namespace tarvo::conn::localdaemon
