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

// The daemon's address and how long a start waits for it to answer.
struct StartTimings {
    std::string address;                     // e.g. "127.0.0.1:9702"
    std::chrono::milliseconds answer_time{};
};

inline std::filesystem::path daemon_exe_path(const std::filesystem::path& daemon_dir) {
    return daemon_dir / kDaemonExecutable;
}

}  // namespace tarvo::conn::localdaemon
