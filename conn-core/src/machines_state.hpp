#pragma once
// The machines state: the one shared object behind every machine command. It holds the
// machine store, the enrolment key slot, the map of running splices and the map of
// per-machine operation locks, each behind its own FIFO async lock, and sends the
// "machine-state" event through a sink that the shell sets.
//
// Lock rules: the four named locks are short. They are reached only through `with`,
// which runs a synchronous function while the lock is held, so no task can wait for
// anything (another lock included) while holding one. A machine's operation lock is
// held for a whole connect, disconnect or remove of that machine; short locks may be
// taken inside it, never the other way round.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "async/fifo_mutex.hpp"
#include "store.hpp"

namespace tarvo::conn {

struct SpliceEntry;   // a running splice (machine commands)
struct EnrolmentKey;  // this device's enrolment key (device enrolment key)

// A value behind a FIFO async lock, reached only for one synchronous step at a time.
template <class T>
class AsyncLocked {
public:
    AsyncLocked() = default;
    explicit AsyncLocked(T value) : value_(std::move(value)) {}

    // Waits for the lock, runs `step` on the value, releases the lock and answers what
    // `step` answered.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&, T&>> with(F step) {
        FifoLock held = co_await mutex_.lock();
        co_return step(value_);
    }

    // For tests and diagnostics.
    const FifoMutex& mutex() const { return mutex_; }

private:
    FifoMutex mutex_;
    T value_{};
};

enum class ConnectionState { connecting, connected, error, disconnected };
std::string_view connection_state_text(ConnectionState state);

// The payload of "machine-state": `id`, `state` and, only with "error", `detail`.
nlohmann::ordered_json machine_state_payload(std::string_view id, ConnectionState state,
                                             std::string_view detail = {});

// Where events go: the shell sends them to every window. Called on any thread.
using MachineEventSink =
    std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The sink behind "machine-state", shared so that a task that outlives the state (a spliced
// connection on its own thread) never reaches a sink that is gone.
class MachineEvents {
public:
    void set_sink(MachineEventSink sink);
    // Sends "machine-state"; a sink that fails or is missing is ignored.
    void emit_machine_state(std::string_view id, ConnectionState state,
                            std::string_view detail = {}) const;

private:
    mutable std::mutex mutex_;
    MachineEventSink sink_;
};

using SpliceMap = std::map<std::string, std::shared_ptr<SpliceEntry>, std::less<>>;
using OperationLockMap = std::map<std::string, std::weak_ptr<FifoMutex>, std::less<>>;

class MachinesState {
    // Declared first: built from the loaded store before the store is moved in.
    std::filesystem::path folder_;
    std::optional<std::string> store_unavailable_;

public:
    MachinesState(std::filesystem::path folder, MachineStore store);

    const std::filesystem::path& folder() const { return folder_; }

    // Why "machines.json" could not be read (the display text), or none. Fixed at
    // start; while set the store lists nothing and refuses every change.
    const std::optional<std::string>& store_unavailable() const { return store_unavailable_; }

    // The shell sets the sink once its windows exist; events before that are dropped.
    void set_event_sink(MachineEventSink sink) { events_->set_sink(std::move(sink)); }
    // Sends "machine-state"; a sink that fails or is missing is ignored.
    void emit_machine_state(std::string_view id, ConnectionState state,
                            std::string_view detail = {}) const {
        events_->emit_machine_state(id, state, detail);
    }
    std::shared_ptr<const MachineEvents> events() const { return events_; }

    AsyncLocked<MachineStore> store;
    AsyncLocked<std::shared_ptr<const EnrolmentKey>> enrolment_key;
    AsyncLocked<SpliceMap> splices;
    AsyncLocked<OperationLockMap> operation_locks;

private:
    std::shared_ptr<MachineEvents> events_ = std::make_shared<MachineEvents>();
};

// Loads the store from `folder`; an unreadable store gives a state whose store is
// marked unavailable (the client still starts).
std::shared_ptr<MachinesState> build_machines_state(std::filesystem::path folder);

// The application data folder: the roaming data folder joined with "app.mube.tarvo".
std::expected<std::filesystem::path, std::string> machines_folder();

// build_machines_state in machines_folder(); fails only when that folder is not known.
std::expected<std::shared_ptr<MachinesState>, std::string> build_machines_state();

// A held operation lock of one machine: the guard keeps the lock alive until dropped.
struct MachineOperationGuard {
    std::shared_ptr<FifoMutex> lock;  // declared first: outlives `held`
    FifoLock held;
};

// Waits until the caller holds this machine's operation lock. The map lock is released
// before the wait, so commands of different machines never wait for each other here.
boost::asio::awaitable<MachineOperationGuard> lock_machine_operation(MachinesState& state,
                                                                     std::string_view id);

}  // namespace tarvo::conn
