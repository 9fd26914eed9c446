#pragma once
// Reading the small files the client keeps for itself (the machine store, the enrolment key, the
// preferences, the window state). Only a regular file is read: anything else in its place (a
// FIFO, a folder, a device, also when a link leads to it) is refused without being read, and the
// open never blocks, so that such a file can neither hang nor flood the reader. Synchronous, on
// the calling thread.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvo::os {

enum class OwnFileStatus {
    ok,           // `bytes` holds the whole file
    missing,      // no such file
    too_large,    // larger than the limit; nothing kept
    not_regular,  // a FIFO, folder, device or socket stands there
    failed,       // the system refused; `error` is its errno
};

struct OwnFileRead {
    OwnFileStatus status = OwnFileStatus::failed;
    int error = 0;
    bool is_folder = false;  // with not_regular
    std::string bytes;
};

OwnFileRead read_own_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

}  // namespace tarvo::os
