#pragma once
// Runs a built application's event loop for a GUI test; a page that never finishes ends the
// run with exit code 99 after `seconds`. The default leaves room for a web process's cold start
// on a busy two-core machine.
#include <glib.h>

#include <expected>
#include <memory>
#include <string>

#include "appshell/app.hpp"

namespace tarvo::appshell::gui_test {

inline int run_with_deadline(App& app, unsigned seconds = 60) {
    guint timer = g_timeout_add_seconds(
        seconds,
        [](gpointer a) {
            static_cast<App*>(a)->exit(99);
            return G_SOURCE_REMOVE;
        },
        &app);
    int code = app.run();
    g_source_remove(timer);
    return code;
}

}  // namespace tarvo::appshell::gui_test
