#include "os/own_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo::os {

namespace {

OwnFileRead failure(int error) {
    OwnFileRead r;
    r.status = error == ENOENT ? OwnFileStatus::missing : OwnFileStatus::failed;
    r.error = error;
    return r;
}

OwnFileRead not_regular(const struct stat& st) {
    OwnFileRead r;
    r.status = OwnFileStatus::not_regular;
    r.is_folder = S_ISDIR(st.st_mode);
    return r;
}

}  // namespace

OwnFileRead read_own_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // Looked at before it is opened, so that a device is not even opened; looked at again once
    // open, in case something else was put in its place meanwhile.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode)) return not_regular(st);

    OwnFileRead r;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (n == 0) break;
        if (r.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            r.bytes.clear();
            r.status = OwnFileStatus::too_large;
            return r;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    r.status = OwnFileStatus::ok;
    return r;
}

}  // namespace tarvo::os
