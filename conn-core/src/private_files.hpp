#pragma once
// Small file steps shared by the files that hold keys (the machine store, the enrolment
// key): folders created 0700, whole writes, bounded reads, errors as Io values.
// Synchronous, on the calling thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pairing_error.hpp"

namespace tarvo::conn {

// Io from an errno value: "<doing> <path>: <system text>".
PairingError io_failure(int error, const std::filesystem::path& path, std::string_view doing);

// Creates the folder and its missing parents, each 0700; existing ones stay as they are.
std::expected<void, PairingError> create_private_folders(const std::filesystem::path& folder);

// An owned file descriptor, closed when dropped.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    // Closes now and reports a failure of the close.
    int close();
};

// Writes every byte of `bytes` to `fd`.
std::expected<void, PairingError> write_all(int fd, std::string_view bytes,
                                            const std::filesystem::path& path);

enum class ReadOutcome { ok, missing, too_large };

// Reads the whole file into `out`, at most `max_bytes`; a larger file stops the read
// with too_large. Anything but a regular file (a FIFO, a folder, a device) is an Io failure,
// found without reading it or waiting for it.
std::expected<ReadOutcome, PairingError> read_limited(const std::filesystem::path& path,
                                                      std::string& out, std::uintmax_t max_bytes);

}  // namespace tarvo::conn
