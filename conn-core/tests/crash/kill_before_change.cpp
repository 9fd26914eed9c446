// Preloaded (LD_PRELOAD) into the install run of the crash tests: with TARVO_KILL_BEFORE=N in
// the environment, the process sends itself SIGKILL right before its Nth file-changing call
// (openat with O_CREAT, mkdirat, fchmod, fsync, renameat2, unlinkat), as a power cut or a
// killed process would stop it there. Without the variable every call goes to the system.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>

namespace {

std::atomic<long> calls{0};

void before_change() {
    static const long limit = [] {
        const char* text = std::getenv("TARVO_KILL_BEFORE");
        return text ? std::atol(text) : 0L;
    }();
    if (limit > 0 && ++calls == limit) ::kill(::getpid(), SIGKILL);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenAt = int (*)(int, const char*, int, ...);

// An opening that may create a file counts as a change; the mode comes only with creation.
int open_at(OpenAt system_openat, int folder, const char* path, int flags, va_list args) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        mode = va_arg(args, mode_t);
        before_change();
    }
    return system_openat(folder, path, flags, mode);
}

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    static const auto system_openat = next<OpenAt>("openat");
    va_list args;
    va_start(args, flags);
    const int fd = open_at(system_openat, folder, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int folder, const char* path, int flags, ...) {
    static const auto system_openat = next<OpenAt>("openat64");
    va_list args;
    va_start(args, flags);
    const int fd = open_at(system_openat, folder, path, flags, args);
    va_end(args);
    return fd;
}

int mkdirat(int folder, const char* path, mode_t mode) {
    static const auto system_mkdirat = next<int (*)(int, const char*, mode_t)>("mkdirat");
    before_change();
    return system_mkdirat(folder, path, mode);
}

int fchmod(int fd, mode_t mode) {
    static const auto system_fchmod = next<int (*)(int, mode_t)>("fchmod");
    before_change();
    return system_fchmod(fd, mode);
}

int fsync(int fd) {
    static const auto system_fsync = next<int (*)(int)>("fsync");
    before_change();
    return system_fsync(fd);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
    static const auto system_renameat2 =
        next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    before_change();
    return system_renameat2(from_folder, from, to_folder, to, flags);
}

int unlinkat(int folder, const char* path, int flags) {
    static const auto system_unlinkat = next<int (*)(int, const char*, int)>("unlinkat");
    before_change();
    return system_unlinkat(folder, path, flags);
}

}  // extern "C"
