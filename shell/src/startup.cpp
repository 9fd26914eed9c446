/*
 * Takes the client from its command line to its exit code. run_client first gives the window-less
 * modes their turn, then builds the application context and registers plugins, shared state,
 * scheme handlers and access checks with the builder. setup_client, handed to the same builder,
 * adds what needs the app itself: the updater, the machines state and, last, the main window with
 * its hooks. The context is held by shared_ptr, because several closures and the app's state use
 * the same one. After the run the app is torn down before a requested restart starts a new
 * process.
 */
#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "appshell/plugins.hpp"
#include "os/folders.hpp"
#include "os/restart.hpp"
#include "devtools.hpp"
#include "dispatcher.hpp"
#include "generated_context.hpp"
#include "machines_state.hpp"
#include "native_document.hpp"
#include "navigation.hpp"
#include "pluginpane.hpp"
#include "shared_state.hpp"
#include "start_mode.hpp"
#include "toast.hpp"
#include "updater_check.hpp"
#include "webrtc_guard.hpp"

namespace tarvo::shell {
namespace {

// Size, position, maximized and full screen; not visibility or decorations.
constexpr unsigned kWindowStateFlags = 0x27;

struct StartOptions {
    bool automation = false;
};

// Arguments it does not know are ignored. One that begins with "--tarvo-" does not get this far,
// because run_start_mode has ended the process by then.
StartOptions read_options(const std::vector<std::string>& args) {
    StartOptions o;
    for (const auto& a : args)
        if (a == "--automation") o.automation = true;
    return o;
}

// Runs `build` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// started ends the process with a fatal error; the builder's own failure is its answer.
template <typename T>
T on_context_thread(std::function<T()> build) {
    // The job lies on the caller's stack and the new thread works through a pointer to it; this
    // holds because the join below comes before the return. The optional lets T do without a
    // default constructor.
    struct Job {
        std::function<T()> build;
        std::optional<T> result;
    } job{std::move(build), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and gets the
    // job through its void pointer.
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), "tarvo-context");
            j->result.emplace(j->build());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error number and does not set errno, so the message is made from
    // rc.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    // The join makes the thread's write of the result visible here, so no lock is needed, and the
    // optional is filled by then.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

// The same executable with the same arguments, as a process of its own.
std::expected<void, std::string> start_client_again(const std::vector<std::string>& args) {
    auto executable = os::current_executable();
    if (!executable) return std::unexpected(executable.error());
    // The arguments are passed on unchanged, so a client started with "--automation" keeps it
    // across a restart.
    auto started = os::start_process(*executable, args);
    if (!started) return std::unexpected(started.error());
    return {};
}

}  // namespace

appshell::WindowHooks main_window_hooks() {
    appshell::WindowHooks hooks;
    // The WebRTC guard comes first, before any other script of any frame.
    hooks.init_scripts.push_back({webrtc_guard_script(), true});
    hooks.on_page_load = on_main_page_load;
    hooks.on_navigation = [](const std::string& to) {
        return is_allowed_navigation(to) ? appshell::NavigationDecision::allow : appshell::NavigationDecision::cancel;
    };
    hooks.on_new_window = refuse_new_window;
    // The frame guard is part of the view's own navigation policy: it exists from the window's
    // first navigation on and cannot fail to be installed.
    install_frame_navigation_guard(hooks);
    return hooks;
}

// Stops at the first failure and answers its text; steps already done are not undone. The window
// comes last, so that the plugin, the states and the download handler are in place before its page
// can load.
std::expected<void, std::string> setup_client(appshell::App& app) {
    // run_client registers this state with the builder; the local pointer also keeps the
    // configuration alive while entry points into it below.
    auto context = app.try_state<AppContext>();
    if (!context) return std::unexpected(std::string("the generated application context is missing"));
    auto deployment = parse_deployment_settings(compiled_deployment_settings());
    if (!deployment) return std::unexpected(deployment.error());
    // The feed of the deployment and the updater's key, unless the release test settings say otherwise.
    const auto source = conn::localdaemon::release_source(deployment->update_origin, context->config.updater.pubkey);
    app.add_plugin(appshell::make_updater_plugin(client_update_check(source, context->config.version),
                                                 published_file_read(source)));
    auto built_machines = conn::build_machines_state();
    if (!built_machines) return std::unexpected(built_machines.error());
    std::shared_ptr<conn::MachinesState> machines = *built_machines;
    // The sink holds app by reference, so it must not be called once the app is gone. The replace
    // handler turns invalid UTF-8 in a payload into the replacement character, where the default
    // one would throw.
    machines->set_event_sink([&app](std::string_view event, const nlohmann::ordered_json& payload) {
        (void)app.emit_json(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    });
    app.state().manage(machines);
    app.state().manage(std::make_shared<DevtoolsFlag>(read_devtools_flag()));
    app.on_download(notify_download);

    const MainWindowConfig* entry = find_window(context->config, "main");
    if (entry == nullptr) return std::unexpected(std::string("the configuration has no main window (label \"main\")"));
    // An entry with a scheme is used as it is. Anything else, such as "index.html", is joined
    // directly to the application's origin, with no slash put in between.
    std::string url = entry->url.find("://") != std::string::npos ? entry->url : app_origin_url() + entry->url;
    appshell::WindowConfig main{
        .label = entry->label,
        .title = entry->title,
        .width = entry->width,
        .height = entry->height,
        .min_width = entry->min_width,
        .min_height = entry->min_height,
        .url = url,
        .resizable = entry->resizable,
        .visible = entry->visible,
    };
    auto window = app.create_window(main, main_window_hooks());
    if (!window) return std::unexpected(window.error());
    return {};
}

// Once the main window is destroyed no page may go on using the administrator relay, so its
// document is revoked. Other windows and other events change nothing.
void on_main_window_event(appshell::App& app, const appshell::WindowRef& window, appshell::WindowEvent event) {
    if (window.label != "main" || event != appshell::WindowEvent::destroyed) return;
    if (auto admin = app.try_state<NativeAdminState>()) revoke_any_native_document(*admin);
}

// Answers the mode's code when one ran, 101 when the context cannot be built, 1 when the app
// cannot be built or started again, and otherwise the code of the app's own run.
int run_client(const std::vector<std::string>& args) {
    // Must stay first: a window-less mode has to finish before any part of the window shell is set
    // up.
    if (auto code = run_start_mode(args)) return *code;
    StartOptions options = read_options(args);

    appshell::AppBuilder builder;
    builder.options(appshell::AppOptions{
        .app_id = "app.mube.tarvo",
        .app_scheme = std::string(kAppScheme),
        .automation = options.automation,
    });
    // The context is needed by plugins added below; its own thread answers at once.
    auto built = on_context_thread<std::expected<AppContext, std::string>>([] { return build_generated_context(); });
    if (!built) {
        std::fprintf(stderr, "tarvo: the generated application context failed during creation: %s\n",
                     built.error().c_str());
        return 101;
    }
    auto context = std::make_shared<AppContext>(std::move(*built));

    builder.plugin(appshell::make_process_plugin());
    builder.plugin(appshell::make_clipboard_plugin());
    builder.plugin(appshell::make_notification_plugin(context->config.product_name));
    builder.plugin(appshell::make_opener_plugin(appshell::OpenerOptions{
        .scope_check = [context](const std::string& label, const std::string& url) {
            return check_open_url(context->access.resolved, label, url);
        }}));
    builder.plugin(appshell::make_app_plugin(appshell::AppInfo{.name = context->config.product_name,
                                                               .version = context->config.version,
                                                               .identifier = context->config.identifier,
                                                               .shell_version = context->config.version}));
    builder.plugin(appshell::make_window_plugin());
    builder.plugin(appshell::make_webview_plugin());
    // The app's state and the scheme handler share this one object, so the handler sees the panes
    // as they are at the time of a request.
    auto panes = std::make_shared<PluginPanes>();
    builder.manage(panes);
    builder.scheme(std::string(kPluginScheme), [panes](appshell::App&, const appshell::SchemeRequest& req) {
        return plugin_scheme_entry(*panes, req);
    });
    builder.manage(new_native_admin_state());
    builder.manage(std::make_shared<LocalUpdates>());
    builder.on_window_event(on_main_window_event);
    // Without a data folder the client still starts, but neither the store nor its plugin is
    // registered.
    if (auto data = os::data_home()) {
        auto store = std::make_shared<appshell::WindowStateStore>(*data / context->config.identifier / ".window-state.json",
                                                                  kWindowStateFlags);
        builder.manage(store);
        builder.plugin(appshell::make_window_state_plugin(store));
    }
    builder.setup(setup_client);
    builder.invoke_handler(dispatch_app_command);
    // The answer is the reverse of a usual check: a text is the reason for refusal, and no value
    // lets the command through.
    builder.plugin_access([context](const std::string& label, const std::string& key,
                                    const appshell::Json&) -> std::optional<std::string> {
        if (auto allowed = check_plugin_command(*context, label, key); !allowed) return allowed.error();
        return std::nullopt;
    });
    builder.scheme(std::string(kAppScheme), [context](appshell::App&, const appshell::SchemeRequest& req) {
        auto answer = serve_app_asset(*context, req.path);
        if (!answer) {
            // Only an asset that was not found gives 404; any other failure gives 500, with its
            // message as plain text.
            bool missing = answer.error().failure == AssetFailure::not_found;
            return appshell::SchemeResponse{.status = missing ? 404 : 500,
                                            .content_type = "text/plain; charset=utf-8",
                                            .body = answer.error().message};
        }
        return appshell::SchemeResponse{.status = answer->status,
                                        .content_type = answer->content_type,
                                        .headers = std::move(answer->headers),
                                        .body = std::move(answer->body)};
    });
    builder.manage(context);

    auto app = builder.build();
    if (!app) {
        std::fprintf(stderr, "error while running the Tarvo client: %s\n", app.error().c_str());
        return 1;
    }
    const int code = (*app)->run();
    // Has to be read before the reset below, which destroys the app that knows the answer.
    const bool again = (*app)->restart_requested();
    // Windows, web views and plugins are gone (the window state saved) before a new client starts.
    app->reset();
    if (again) {
        // A failed new start replaces the code of the finished run with 1.
        auto started = start_client_again(args);
        if (!started) {
            std::fprintf(stderr, "tarvo: the client could not be started again: %s\n", started.error().c_str());
            return 1;
        }
    }
    return code;
}

}  // namespace tarvo::shell
