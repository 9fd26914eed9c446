#include "dispatcher.hpp"

#include "navigation.hpp"

namespace tarvo::shell {

bool is_main_app_window(const appshell::Invocation& call) {
    return call.webview_label == "main" && call.webview_url && is_allowed_navigation(*call.webview_url);
}

bool dispatch_app_command(appshell::App&, appshell::Invocation call) {
    if (call.command == "local_device_name") {
        const char* name = std::getenv("HOSTNAME");
        call.respond.resolve(name != nullptr ? name : "");
        return true;
    }
    return false;
}

}  // namespace tarvo::shell
