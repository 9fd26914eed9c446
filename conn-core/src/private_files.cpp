/*
 * Wraps the system calls for folders, descriptors and whole writes, and maps the outcome of a
 * bounded read. A failure becomes a PairingError of the Io kind that names the action and the
 * path, mostly through io_failure. A missing or too large file is an ordinary ReadOutcome instead,
 * so callers can tell it from a failure.
 */
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/own_files.hpp"

namespace tarvo::conn {

PairingError io_failure(int error, const std::filesystem::path& path, std::string_view doing) {
    const std::error_code code(error, std::system_category());
    return PairingError::io(code, std::string(doing) + " " + path.string() + ": " + code.message());
}

std::expected<void, PairingError> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    // The path grows by one part per round: "/a/b" tries "/", "/a" and then "/a/b", so parents
    // exist before their children.
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) == 0) continue;
        // Saved at once, because the stat below may overwrite errno.
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return std::unexpected(
            io_failure(error == EEXIST ? ENOTDIR : error, at, "cannot create the folder"));
    }
    return {};
}

Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

int Fd::close() {
    const int f = fd;
    // Cleared before closing, so the destructor cannot close the same number again after it has
    // been reused.
    fd = -1;
    return f >= 0 ? ::close(f) : 0;
}

std::expected<void, PairingError> write_all(int fd, std::string_view bytes,
                                            const std::filesystem::path& path) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes, so the loop continues with the rest. After a
        // failure, what was already written stays in the file.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_failure(errno, path, "cannot write"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<ReadOutcome, PairingError> read_limited(const std::filesystem::path& path,
                                                      std::string& out,
                                                      std::uintmax_t max_bytes) {
    os::OwnFileRead read = os::read_own_file(path, max_bytes);
    switch (read.status) {
        case os::OwnFileStatus::ok:
            // Appends to whatever `out` already holds; the other outcomes leave it untouched.
            out += read.bytes;
            return ReadOutcome::ok;
        case os::OwnFileStatus::missing:
            return ReadOutcome::missing;
        case os::OwnFileStatus::too_large:
            return ReadOutcome::too_large;
        case os::OwnFileStatus::not_regular:
            if (read.is_folder) return std::unexpected(io_failure(EISDIR, path, "cannot read"));
            return std::unexpected(
                PairingError::io(make_error_code(boost::system::errc::invalid_argument),
                                 "cannot read " + path.string() + ": not a regular file"));
        case os::OwnFileStatus::failed:
            break;
    }
    return std::unexpected(io_failure(read.error, path, "cannot open"));
}

}  // namespace tarvo::conn
