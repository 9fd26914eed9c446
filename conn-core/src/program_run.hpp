#pragma once
// Running a helper program (tailscale, wsl.exe, reg.exe) without a shell: fixed arguments,
// standard input from the null device, both outputs collected up to their caps, in a session of
// its own, within a time limit whose expiry kills the whole process group and reaps it.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::conn {

struct ProgramRun {
    std::string program;  // a name looked up in the search path, or a path with a slash
    std::vector<std::string> args;
    // The folders searched for the program, as PATH writes them; none: the PATH of this process.
    std::optional<std::string> search_path;
    std::chrono::steady_clock::duration limit = std::chrono::seconds(10);
    std::size_t max_out = 1u << 20;
    std::size_t max_err = 64u << 10;
};

struct ProgramOutput {
    int status = -1;  // the exit status; -1 when ended by a signal
    std::string out;
    std::string err;
    bool out_fit = true;  // false: more than max_out arrived, and `out` holds none of the rest
    bool err_fit = true;
};

enum class ProgramFailure {
    not_found,  // no such program in the search path
    not_started,
    timed_out,  // killed with its process group at the limit
};

// The program's file: a name with a slash as given, otherwise the first executable regular file
// of that name in `path` (an empty entry is the current folder).
std::optional<std::string> find_program(const std::string& program, const std::string& path);

boost::asio::awaitable<std::expected<ProgramOutput, ProgramFailure>> run_program(ProgramRun run);

}  // namespace tarvo::conn
