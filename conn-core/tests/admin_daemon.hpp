#pragma once
// The test daemon of the administrator channel (tests/tools/fake_admin_daemon) as a child
// process: started with its arguments, ready once it printed so, killed at the end. What it
// read is in its record file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "localdaemon/native_windows.hpp"
#include "temp_dir.hpp"
#include "test_paths.hpp"

class AdminDaemon {
public:
    explicit AdminDaemon(std::vector<std::string> args) {
        record_ = (dir_.path() / "record").string();
        args.insert(args.begin(), {TARVO_ADMIN_DAEMON, "--record", record_});
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* lines = ::fdopen(out[0], "r");
        char line[64] = {};
        ready_ = std::fgets(line, sizeof line, lines) && std::string(line) == "ready\n";
        std::fclose(lines);
    }
    ~AdminDaemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    AdminDaemon(const AdminDaemon&) = delete;
    AdminDaemon& operator=(const AdminDaemon&) = delete;

    bool ready() const { return ready_; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    tarvo::os::ProcessIdentity identity() const {
        auto held = tarvo::conn::localdaemon::open_process_identity(pid());
        return held ? held->second : tarvo::os::ProcessIdentity{};
    }
    // The lines recorded so far: "connected", or a frame's first byte, mask and payload.
    std::vector<std::string> recorded() const {
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The lines once `enough` holds of them, or as they stand after ten seconds: the daemon
    // records what it read on its own time, so a client that has moved on may be ahead of it.
    template <class Enough>
    std::vector<std::string> recorded_when(Enough enough) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            auto lines = recorded();
            if (enough(lines) || std::chrono::steady_clock::now() >= until) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    tarvo::conn::testing::TempDir dir_;
    std::string record_;
    pid_t pid_ = -1;
    bool ready_ = false;
};
