/*
 * Keeps the state shared by the machine commands: builds it from the stored machines, sends state
 * events through a replaceable sink, and gives out one operation lock per machine id. A command
 * first gets the id's lock from a map, under that map's short lock, and then waits for it with the
 * map free. The map holds weak pointers, so an operation lock lives only while some command holds
 * or awaits it.
 */
#include "machines_state.hpp"

#include <array>

#include "os/folders.hpp"

namespace tarvo::conn {

std::string_view connection_state_text(ConnectionState state) {
    // Indexed by the enum's value, so the texts must stay in the order of ConnectionState: `error`
    // is 2 and gives the third text. A value past the end throws.
    static constexpr std::array<std::string_view, 4> texts{"connecting", "connected", "error",
                                                           "disconnected"};
    return texts.at(static_cast<std::size_t>(state));
}

nlohmann::ordered_json machine_state_payload(std::string_view id, ConnectionState state,
                                             std::string_view detail) {
    nlohmann::ordered_json payload = {{"id", id}, {"state", connection_state_text(state)}};
    if (state == ConnectionState::error) payload["detail"] = detail;
    return payload;
}

MachinesState::MachinesState(std::filesystem::path folder, MachineStore loaded)
    : folder_(std::move(folder)),
      store_unavailable_(loaded.unavailable),
      store(std::move(loaded)) {}

void MachineEvents::set_sink(MachineEventSink sink) {
    std::lock_guard guard(mutex_);
    sink_ = std::move(sink);
}

void MachineEvents::emit_machine_state(std::string_view id, ConnectionState state,
                                       std::string_view detail) const {
    // The sink is called through a copy with the mutex free, so it may itself call set_sink. A
    // sink replaced meanwhile can still get this one event.
    MachineEventSink sink;
    {
        std::lock_guard guard(mutex_);
        sink = sink_;
    }
    if (!sink) return;
    try {
        sink("machine-state", machine_state_payload(id, state, detail));
    } catch (...) {
        // A failure to send is not the command's failure.
    }
}

std::shared_ptr<MachinesState> build_machines_state(std::filesystem::path folder) {
    MachineStore loaded = load_machine_store(folder);
    return std::make_shared<MachinesState>(std::move(folder), std::move(loaded));
}

std::expected<std::filesystem::path, std::string> machines_folder() {
    auto home = os::data_home();
    if (!home) return std::unexpected(home.error());
    return *home / "app.mube.tarvo";
}

std::expected<std::shared_ptr<MachinesState>, std::string> build_machines_state() {
    auto folder = machines_folder();
    if (!folder) return std::unexpected(folder.error());
    return build_machines_state(std::move(*folder));
}

boost::asio::awaitable<MachineOperationGuard> lock_machine_operation(MachinesState& state,
                                                                     std::string_view id) {
    const std::string key(id);
    std::shared_ptr<FifoMutex> lock =
        co_await state.operation_locks.with([&](OperationLockMap& map) {
            if (const auto it = map.find(key); it != map.end()) {
                // Taking a shared pointer under the map lock keeps the mutex alive while this
                // caller waits its turn, so a second command for the id queues on the same one.
                if (auto live = it->second.lock()) return live;
            }
            // Ids come from the page: drop entries whose lock is gone, so the map holds
            // no more than the locks in use.
            std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
            auto fresh = std::make_shared<FifoMutex>();
            map.insert_or_assign(key, fresh);
            return fresh;
        });
    FifoLock held = co_await lock->lock();
    co_return MachineOperationGuard{std::move(lock), std::move(held)};
}

}  // namespace tarvo::conn
