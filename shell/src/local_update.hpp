#pragma once
// The in-app update of the local daemon as the window process runs it: at most one operation at
// a time, on a thread of its own ("tarvo-local-update", cut to the system's 15 bytes:
// "tarvo-local-upd") with a runtime of its own; each new snapshot is stored when it belongs to
// the stored operation and goes to the main window as the event "local-daemon-update"; a last
// safety net ends an operation the procedure left running. Any thread.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "localdaemon/local_update.hpp"
#include "shared_state.hpp"

namespace appshell {
class App;
}

namespace tarvo::shell {

using conn::localdaemon::LocalDaemonUpdate;

inline constexpr std::string_view kLocalUpdateEvent = "local-daemon-update";
inline constexpr const char* kLocalUpdateThreadName = "tarvo-local-upd";

// Where snapshots go: the store, and the event to a window by label (failures dropped).
struct UpdatePublisher {
    std::shared_ptr<LocalUpdates> updates;
    std::function<void(std::string_view label, std::string_view event, std::string payload_json)> emit;
};
UpdatePublisher app_update_publisher(appshell::App& app, std::shared_ptr<LocalUpdates> updates);

// The update itself, run on the update thread's runtime with the first snapshot; it publishes
// the later ones.
using LocalUpdateProcedure = std::function<boost::asio::awaitable<void>(LocalDaemonUpdate, UpdatePublisher)>;

// Stores the snapshot when it belongs to the stored operation, then emits it to "main" all the
// same.
void publish_update_snapshot(const UpdatePublisher& publisher, const LocalDaemonUpdate& snapshot);

std::optional<LocalDaemonUpdate> current_update_snapshot(LocalUpdates& updates);

// The running operation's snapshot when one runs; else a new operation ("checking", revision 1,
// answered and not emitted) whose thread runs `procedure`. A thread that cannot be started ends
// it "refused".
LocalDaemonUpdate start_local_update(const UpdatePublisher& publisher, LocalUpdateProcedure procedure,
                                     const conn::localdaemon::RandomHex& random = {});

// The body of the update thread: `procedure` to its end on a runtime of its own, a thrown fault
// caught, then the safety net.
void update_thread_main(LocalDaemonUpdate snapshot, UpdatePublisher publisher, LocalUpdateProcedure procedure);

}  // namespace tarvo::shell
