#pragma once
// Where the native daemon lives, as the installer names it, and how long a start may take to
// answer. Plain records; any thread.
#include <chrono>
#include <filesystem>
#include <string>

namespace tarvo::conn::localdaemon {

// The daemon's executable file name.
#ifdef _WIN32
inline constexpr const char* kDaemonExecutable = "tarvod.exe";
#else
inline constexpr const char* kDaemonExecutable = "tarvod";
#endif

// The release feed's platform key of this build's daemon, which its provenance names.
#ifdef _WIN32
inline constexpr const char* kDaemonPlatform = "windows-x86_64";
#else
inline constexpr const char* kDaemonPlatform = "linux-x86_64";
#endif

// The installer's paths of the native daemon.
struct WindowsInstallPaths {
    std::filesystem::path daemon_dir;   // holds the executable
    std::filesystem::path log_file;     // tarvod.log, beside the daemon folder
    std::filesystem::path startup_dir;  // the folder the logon launcher goes into
};

// The daemon's address and the waits of a start: how long it may take to answer once ready,
// the pause between probes and the limit of each, and the pause before the answer is trusted.
// The readiness and exit waits of the started child are fixed; tests pass shorter ones.
struct StartTimings {
    std::string daemon_addr;  // e.g. "127.0.0.1:9702"
    std::chrono::milliseconds answer_wait{15'000};
    std::chrono::milliseconds probe_interval{250};
    std::chrono::milliseconds probe_timeout{1'000};
    std::chrono::milliseconds settle_delay{1'000};
    std::chrono::milliseconds readiness_wait{15'000};
    std::chrono::milliseconds exit_wait{5'000};
};

inline std::filesystem::path daemon_exe_path(const std::filesystem::path& daemon_dir) {
    return daemon_dir / kDaemonExecutable;
}

}  // namespace tarvo::conn::localdaemon
