// One install-shaped run for the crash tests:
//   install_run MODE DATA_HOME CONFIG_HOME TAG APP
// prepares the transaction for generation TAG, registers the launcher for APP, publishes,
// writes the start marker, and then with MODE "install" proves the image ready and finishes
// the install, with MODE "restore" restores generation and launcher and clears the marker.
// With MODE "recover" it only runs the recovery under the install lock.
// Exit 0 when the run completed, 3 with the failure on stderr.
#include <iostream>
#include <string>

#include "install_tree.hpp"
#include "localdaemon/native_windows/registration.hpp"
#include "localdaemon/transaction/leases.hpp"
#include "localdaemon/transaction/start_marker.hpp"

namespace os = tarvo::os;
using namespace tarvo::conn::localdaemon;
using namespace tarvo::conn::testing;

namespace {

int failed(const std::string& text) {
    std::cerr << text << std::endl;
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string mode = argv[1];
    FixedDaemonPaths paths;
    paths.daemon_dir = std::filesystem::path(argv[2]) / "tarvo" / "bin";
    paths.log_file = paths.daemon_dir.parent_path() / "tarvod.log";
    paths.startup_dir = std::filesystem::path(argv[3]) / "autostart";
    const Download download = download_of(argv[4], true);

    if (mode == "recover") {
        if (auto recovered = recover_under_install_lock(paths); !recovered)
            return failed(recovered.error().text());
        return 0;
    }
    auto t = prepare_transaction(paths, download.verified());
    if (!t) return failed(to_string(t.error()));
    auto c = register_logon_launcher(paths, argv[5], *t);
    if (!c) return failed(c.error().text());
    if (auto published = publish_transaction(*t); !published)
        return failed(published.error().text());
    auto written = write_start_marker(paths.daemon_dir);
    if (!written) return failed(written.error().text());
    os::HeldFile marker = std::move(*written);
    if (mode == "install") {
        if (auto ready = prepare_published_start(*t); !ready) return failed(ready.error().text());
        if (auto finished = finish_native_install(std::move(*t), *c, std::move(marker)))
            return failed(finished->message);
        return 0;
    }
    const NativeInstallError record = step_error("start", "the daemon did not answer", "");
    if (auto restored = restore_generation_and_launcher(std::move(*t), *c, record);
        restored != record)
        return failed(restored.message);
    if (auto deleted = os::delete_held_file(std::move(marker)); !deleted)
        return failed(deleted.error().text());
    return 0;
}
