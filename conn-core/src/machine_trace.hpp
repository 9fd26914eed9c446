#pragma once
// The machines' connection trace: with TARVO_TRACE_MACHINES set to anything but "" or "0", each
// step of a machine's connection (the command handing out its splice, each spliced connection's
// TCP connect, TLS handshake and the daemon's first bytes) is written to the error output as one
// line, "tarvo: <seconds> s: machine <what>", on the monotonic clock the shell's other timed
// lines use. Off, it costs a look at the environment per step. Never carries a token or a key.
#include <string_view>

namespace tarvo::conn {

bool machine_trace_on();

// Writes the line when the trace is on.
void trace_machine(std::string_view what);

}  // namespace tarvo::conn
