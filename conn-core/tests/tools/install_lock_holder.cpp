// Holds one of the daemon folder's locks for the lock tests, in a process of its own:
//   install_lock_holder MODE DATA_HOME
// MODE is "prepare" (a prepared install transaction), "install-lock" (acquire_install_lock),
// "lease" (an ordinary start lease) or "lease-child" (a lease, then a child /bin/cat that
// inherits stdin and stdout, and this process exits at once). The daemon folder is
// DATA_HOME/tarvo/bin. Prints "held" or "refused: {text}" on a line, then holds until stdin
// ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "localdaemon/transaction.hpp"
#include "localdaemon/transaction/leases.hpp"

using namespace tarvo::conn::localdaemon;

namespace {

int hold(const std::string& outcome) {
    std::cout << outcome << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    FixedDaemonPaths paths;
    paths.daemon_dir = std::filesystem::path(argv[2]) / "tarvo" / "bin";
    paths.log_file = paths.daemon_dir.parent_path() / "tarvod.log";
    paths.startup_dir = std::filesystem::path(argv[2]).parent_path() / "config" / "autostart";
    if (mode == "prepare") {
        const std::string image = "#!/bin/sh\necho held\n";
        VerifiedDownload download{
            {reinterpret_cast<const unsigned char*>(image.data()), image.size()},
            "sig",
            std::nullopt};
        auto t = prepare_transaction(paths, download);
        if (!t) return hold("refused: " + to_string(t.error()));
        return hold("held");
    }
    if (mode == "install-lock") {
        auto lock = acquire_install_lock(paths.daemon_dir);
        if (!lock) return hold("refused: " + lock.error().text());
        return hold("held");
    }
    auto lease = acquire_ordinary_start_lease(paths.daemon_dir);
    if (!lease) return hold("refused: " + lease.error().text());
    if (mode == "lease") return hold("held");
    if (mode == "lease-child") {
        // The write end closes on the child's exec: reading end of file proves it started.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(started[1]);
        char byte = 0;
        while (::read(started[0], &byte, 1) > 0) {
        }
        std::cout << "held " << child << std::endl;
        return 0;
    }
    return 2;
}
