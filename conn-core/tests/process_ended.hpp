#pragma once
// Waits of the tests on other processes: until a process has ended (gone, or a zombie waiting
// for init), until a file exists. Each gives up after 10 seconds, for a busy machine.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarvo::conn::testing {

inline bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return !stat || field == "Z";
}

template <class Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return condition();
}

inline bool wait_until_process_ended(pid_t pid) {
    return wait_until([pid] { return process_ended(pid); });
}

inline bool wait_until_exists(const std::filesystem::path& path) {
    return wait_until([&path] { return std::filesystem::exists(path); });
}

}  // namespace tarvo::conn::testing
