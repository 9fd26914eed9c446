#include "machine_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarvo::conn {

bool machine_trace_on() {
    const char* value = std::getenv("TARVO_TRACE_MACHINES");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

void trace_machine(std::string_view what) {
    if (!machine_trace_on()) return;
    // steady_clock is CLOCK_MONOTONIC here, as GLib's monotonic time is.
    const auto now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // One call per line: the stream's lock keeps lines from different threads whole.
    std::fprintf(stderr, "tarvo: %.3f s: machine %.*s\n", now, static_cast<int>(what.size()),
                 what.data());
}

}  // namespace tarvo::conn
