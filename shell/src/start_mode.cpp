#include "start_mode.hpp"

#include <cstdio>

namespace tarvo::shell {

LaunchMode classify_launch_args(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "--tarvo-normal-start") return LaunchMode::NormalStart;
    if (args.size() == 1 && args[0] == "--tarvo-ordinary-update") return LaunchMode::OrdinaryUpdate;
    for (const auto& a : args)
        if (a.starts_with("--tarvo-")) return LaunchMode::UnknownSwitch;
    return LaunchMode::None;
}

std::optional<int> run_start_mode(const std::vector<std::string>& args) {
    switch (classify_launch_args(args)) {
        case LaunchMode::None:
            return std::nullopt;
        case LaunchMode::UnknownSwitch:
            return 2;
        case LaunchMode::NormalStart:
            // Both modes drive the native Windows daemon, which this platform does not have.
            std::fputs("Tarvo logon start refused: the native Windows daemon is not available on this platform\n",
                       stderr);
            return 1;
        case LaunchMode::OrdinaryUpdate:
            std::fputs("Tarvo ordinary update refused: the native Windows daemon is not available on this platform\n",
                       stderr);
            return 1;
    }
    return std::nullopt;
}

}  // namespace tarvo::shell
