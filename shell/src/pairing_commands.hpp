#pragma once
// The page commands that pair and enrol machines, discover the tailnet and answer this
// device's enrolment key. Each is called on a runtime worker, reads its arguments there,
// and runs its work as a coroutine on the shared runtime; it answers through the call's
// responder.
#include "appshell/app.hpp"

namespace tarvo::shell {

// Answers the stored machine's view, or rejects with {"kind","message"}.
void pair_machine_command(appshell::App& app, appshell::Invocation& call);
// Answers the stored machine's view, or rejects with one text (four bare codes among them).
void enrol_machine_command(appshell::App& app, appshell::Invocation& call);
// Answers the tailnet's daemons as a JSON array; rejects only an unreadable status.
void discover_machines_command(appshell::App& app, appshell::Invocation& call);
// Answers {"fingerprint","deviceId"} of this device's enrolment key.
void device_enroll_key_command(appshell::App& app, appshell::Invocation& call);

}  // namespace tarvo::shell
