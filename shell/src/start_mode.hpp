#pragma once
// The executable's window-less modes, decided from the command line before anything of the
// window shell exists: the logon start of the daemon ("--tarvo-normal-start") and one ordinary
// update step ("--tarvo-ordinary-update"). A mode's refusal goes to the error stream and, for
// an ordinary process whose daemon paths resolve, as one UTC-stamped line into tarvod.log.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localdaemon/ordinary_update.hpp"
#include "localdaemon/update_helper.hpp"

namespace tarvo::shell {

enum class LaunchMode { None, NormalStart, OrdinaryUpdate, UnknownSwitch };

// Only a single argument selects a mode; any other argument of the form "--tarvo-..." is an
// unknown switch.
LaunchMode classify_launch_args(const std::vector<std::string>& args);

// A mode's failure: its display text and the exit code the process ends with.
struct ModeRefusal {
    std::string text;
    int exit_code = 1;
};
using ModeBody = std::function<std::expected<void, ModeRefusal>()>;
struct StartModeBodies {
    ModeBody normal_start;
    ModeBody ordinary_update;
};

// The ordinary update: this build's release version, then the helper with `pipeline`. No
// coordinator ends with code 3; a failure with the helper's exit code.
ModeBody ordinary_update_body(conn::localdaemon::OrdinaryUpdatePipeline pipeline,
                              conn::localdaemon::UpdateHelperSeams seams = {});

// The in-place update of the installed daemon with `setup`.
conn::localdaemon::OrdinaryUpdatePipeline ordinary_update_pipeline(conn::localdaemon::OrdinaryUpdateSetup setup);

// The bodies this build has: the logon start of the installed daemon, and the ordinary update
// from the deployment's release source.
StartModeBodies built_start_mode_bodies();

// Answers the exit code when the command line selects a mode (which then has run), or
// nothing when the window opens.
std::optional<int> run_start_mode(const std::vector<std::string>& args,
                                  const StartModeBodies& bodies);
std::optional<int> run_start_mode(const std::vector<std::string>& args);

// The daemon log's path for a helper's refusal: only for an ordinary process token, from the
// fixed daemon paths.
std::expected<std::filesystem::path, std::string> ordinary_helper_paths();

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since 1970 in UTC; a time before 1970 counts as 0.
std::string utc_stamp(std::int64_t seconds);

// "Tarvo {label} refused: {error}" to the error stream always; with a log path also
// "{stamp} tarvo {label} refused: {error}" as one line (each CR and LF a space) appended to the
// log, flushed to disk. Never fails; every failure is ignored.
void log_launch_refusal(std::string_view label,
                        const std::expected<std::filesystem::path, std::string>& log_path,
                        std::string_view error);
void log_logon_start_refusal(const std::expected<std::filesystem::path, std::string>& log_path,
                             std::string_view error);

}  // namespace tarvo::shell
