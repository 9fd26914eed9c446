#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "appshell/plugins.hpp"
#include "disk_assets.hpp"
#include "os/folders.hpp"
#include "dispatcher.hpp"
#include "navigation.hpp"
#include "shared_state.hpp"
#include "start_mode.hpp"
#include "webrtc_guard.hpp"

namespace tarvo::shell {
namespace {

// Size, position, maximized and full screen; not visibility or decorations.
constexpr unsigned kWindowStateFlags = 0x27;

struct StartOptions {
    bool automation = false;
};

StartOptions read_options(const std::vector<std::string>& args) {
    StartOptions o;
    for (const auto& a : args)
        if (a == "--automation") o.automation = true;
    return o;
}

std::filesystem::path web_root() {
    if (const char* dir = std::getenv("TARVO_WEB_DIST"); dir != nullptr && *dir != '\0') return dir;
    return TARVO_WEB_DIST;
}

}  // namespace

std::expected<void, std::string> setup_client(appshell::App& app) {
    app.add_plugin(appshell::make_updater_plugin());
    appshell::WindowConfig main{
        .label = "main",
        .title = "Tarvo",
        .width = 1280,
        .height = 800,
        .min_width = 720,
        .min_height = 480,
        .url = app_origin_url(),
    };
    appshell::WindowHooks hooks;
    // The WebRTC guard comes first, before any other script of any frame.
    hooks.init_scripts.push_back({webrtc_guard_script(), true});
    const std::string origin = app_origin_url();
    hooks.on_page_load = [origin](appshell::App& a, const appshell::WindowRef& w, const std::string& url) {
        on_main_page_load(a, w, url, origin);
    };
    hooks.on_navigation = [](const std::string& url) {
        return is_allowed_navigation(url) ? appshell::NavigationDecision::allow : appshell::NavigationDecision::cancel;
    };
    hooks.on_new_window = refuse_new_window;
    auto window = app.create_window(main, std::move(hooks));
    if (!window) return std::unexpected(window.error());
    return {};
}

void on_main_window_event(appshell::App& app, const appshell::WindowRef& window, appshell::WindowEvent event) {
    if (window.label != "main" || event != appshell::WindowEvent::destroyed) return;
    if (auto admin = app.try_state<NativeAdminState>()) revoke_any_native_document(*admin);
}

int run_client(const std::vector<std::string>& args) {
    if (auto code = run_start_mode(args)) return *code;
    StartOptions options = read_options(args);

    appshell::AppBuilder builder;
    builder.options(appshell::AppOptions{
        .app_id = "app.mube.tarvo",
        .app_scheme = std::string(kAppScheme),
        .automation = options.automation,
    });
    builder.plugin(appshell::make_process_plugin());
    builder.plugin(appshell::make_clipboard_plugin());
    builder.plugin(appshell::make_notification_plugin("Tarvo"));
    builder.plugin(appshell::make_opener_plugin(appshell::OpenerOptions{.allowed_urls = {"https://*", "http://*"}}));
    builder.plugin(appshell::make_app_plugin(appshell::AppInfo{
        .name = "Tarvo", .version = "0.805.1", .identifier = "app.mube.tarvo", .shell_version = "0.805.1"}));
    builder.plugin(appshell::make_window_plugin());
    builder.plugin(appshell::make_webview_plugin());
    auto panes = std::make_shared<PluginPanes>();
    builder.manage(panes);
    builder.scheme(std::string(kPluginScheme), [panes](appshell::App&, const appshell::SchemeRequest& req) {
        return serve_pane_request(*panes, req.path, req.query);
    });
    builder.manage(new_native_admin_state());
    builder.manage(std::make_shared<LocalUpdates>());
    builder.on_window_event(on_main_window_event);
    if (auto data = os::data_home()) {
        auto store = std::make_shared<appshell::WindowStateStore>(*data / "app.mube.tarvo" / ".window-state.json",
                                                                  kWindowStateFlags);
        builder.manage(store);
        builder.plugin(appshell::make_window_state_plugin(store));
    }
    builder.setup(setup_client);
    builder.invoke_handler(dispatch_app_command);

    const std::filesystem::path root = web_root();
    builder.scheme(std::string(kAppScheme), [root](appshell::App&, const appshell::SchemeRequest& req) {
        return serve_from_folder(root, req.path);
    });

    auto app = builder.build();
    if (!app) {
        std::fprintf(stderr, "error while running the Tarvo client: %s\n", app.error().c_str());
        return 1;
    }
    return (*app)->run();
}

}  // namespace tarvo::shell
