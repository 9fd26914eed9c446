// notify_with_target against a notification server on the test's session bus: the server
// records the notification and activates it; the page hears exactly one "toast-activated"
// with the pane address, its keys in order.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../appshell/tests/gui_harness.hpp"
#include "appshell/app.hpp"
#include "dispatcher.hpp"
#include "tools/notifications_interface.hpp"

using namespace tarvo;
using appshell::Json;

namespace {

// A notification server that answers every Notify and clicks its default action at once.
struct FakeNotificationServer {
    GDBusConnection* bus = nullptr;
    guint owner = 0;
    guint registration = 0;
    std::vector<std::pair<std::string, std::string>> shown;  // summary, body
    std::vector<std::string> actions;
    // Starts at 1 because an id of 0 in a Notify call means that no earlier notification is
    // replaced.
    guint next_id = 1;
    bool ready = false;

    // Handles the calls arriving on the registered object and runs on the server thread. Each
    // branch answers its invocation, since a client that calls synchronously would otherwise block
    // until its timeout.
    static void on_call(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        std::string m = method;
        if (m == "GetCapabilities") {
            // The "^as" format reads a string array up to its null entry, so the terminator is
            // required.
            const gchar* caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
        } else if (m == "CloseNotification") {
            g_dbus_method_invocation_return_value(inv, nullptr);
        } else if (m == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            guint replaces = 0;
            gint timeout = 0;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The "&s" strings are borrowed from params and must not be freed, while the two
            // iterators are allocated here and are freed below.
            g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                          &timeout);
            // Copies the borrowed strings into std::string, as params does not outlive the call.
            self->shown.emplace_back(summary, body);
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) self->actions.push_back(action);
            g_variant_iter_free(actions);
            g_variant_iter_free(hints);
            guint id = self->next_id++;
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
            // Sent after the reply on the same connection, so the client receives the id before
            // the signal that refers to it. The "default" key stands for a click on the
            // notification itself.
            g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "ActionInvoked",
                                          g_variant_new("(us)", id, "default"), nullptr);
        }
    }

    // The server runs on a thread of its own: the client's calls to it are synchronous.
    GMainContext* context = nullptr;
    // Created on the server thread and used by the destructor to stop it. Null means the thread
    // was not started or has not got this far.
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;

    // Starts the server thread and waits until it owns the bus name. The thread sets up, runs and
    // tears down its GLib objects itself; the caller only waits on the flag.
    void start() {
        thread = std::thread([this] {
            context = g_main_context_new();
            // Must come before the connection is used: GDBus delivers method calls and name
            // callbacks to the context that is the thread default at registration, and only this
            // thread runs that context's loop.
            g_main_context_push_thread_default(context);
            loop = g_main_loop_new(context, FALSE);
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            // Opens a private connection instead of the process-wide shared one, so the server is
            // a separate peer on the bus although it lives in the client's process.
            bus = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kNotificationsInterfaceXml, nullptr);
            static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so a client that can see the
            // name also finds the object behind it.
            registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                             info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            owner = g_bus_own_name_on_connection(
                bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
                [](GDBusConnection*, const gchar*, gpointer d) {
                    auto* self = static_cast<FakeNotificationServer*>(d);
                    // Setting the flag under the mutex keeps the wake-up from falling between the
                    // waiter's check and its sleep.
                    std::lock_guard lock(self->mutex);
                    self->ready = true;
                    self->cv.notify_all();
                },
                nullptr, this, nullptr);
            // Blocks until the destructor quits the loop. The cleanup then runs on this same
            // thread, giving up the name first, then the object, then the connection.
            g_main_loop_run(loop);
            g_bus_unown_name(owner);
            g_dbus_connection_unregister_object(bus, registration);
            g_object_unref(bus);
            g_main_context_pop_thread_default(context);
            g_main_loop_unref(loop);
            g_main_context_unref(context);
        });
        std::unique_lock lock(mutex);
        // The predicate covers the case where the name was acquired before the wait began. After
        // 60 seconds the wait gives up with ready still false, which the test checks.
        cv.wait_for(lock, std::chrono::seconds(60), [this] { return ready; });
    }
    // Quits the loop first, because the join would otherwise wait forever for a thread still
    // inside it. Without a call to start there is neither a loop nor a thread to stop.
    ~FakeNotificationServer() {
        if (loop != nullptr) g_main_loop_quit(loop);
        if (thread.joinable()) thread.join();
    }
};

constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
const ipc = window.__TARVO_IPC__;
const heard = [];
ipc.listen('toast-activated', (p) => heard.push(JSON.stringify(p)));
(async () => {
  let bad;
  try { await ipc.invoke('notify_with_target', { title: 't', body: 'b', target: { machine: 'm', workspace: 'w', tab: 7, pane: 'p' } }); }
  catch (e) { bad = e; }
  const answer = await ipc.invoke('notify_with_target', {
    title: 'Session waits', body: 'It asks for you',
    target: { pane: 'p1', extra: 'x', machine: 'm1', tab: 't1', workspace: 'w1' } });
  await new Promise((r) => setTimeout(r, 800));
  await ipc.invoke('report', { bad, answer, heard });
})();
</script>)HTML";

}  // namespace

TEST(ToastGui, ActivationLeadsBackToThePane) {
    // Declared first and therefore destroyed last, so the server is still answering while the app
    // is torn down.
    FakeNotificationServer server;
    server.start();
    ASSERT_TRUE(server.ready);
    Json report;
    appshell::AppBuilder builder;
    builder.scheme("tarvo", [](appshell::App&, const appshell::SchemeRequest&) {
        return appshell::SchemeResponse{.content_type = "text/html; charset=utf-8", .body = kPage};
    });
    // Capturing report by reference works because the app runs and ends within this test. Only
    // "report" is handled here; everything else goes to the application's own dispatcher, which is
    // the code under test.
    builder.invoke_handler([&report](appshell::App& app, appshell::Invocation call) {
        if (call.command == "report") {
            report = call.args;
            call.respond.resolve(nullptr);
            app.exit(0);
            return true;
        }
        return shell::dispatch_app_command(app, std::move(call));
    });
    builder.setup([](appshell::App& app) -> std::expected<void, std::string> {
        auto w = app.create_window({.label = "main", .title = "toast", .url = "tarvo://localhost/"}, {});
        if (!w) return std::unexpected(w.error());
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_EQ(appshell::gui_test::run_with_deadline(**app), 0);

    // The first call sent tab as the number 7 instead of a string. Only the start of the message
    // is compared, so the detail after it may change.
    EXPECT_TRUE(report["bad"].get<std::string>().starts_with("invalid args `target` for command `notify_with_target`"));
    EXPECT_EQ(report["answer"], nullptr);
    ASSERT_EQ(server.shown.size(), 1u);  // the malformed call showed nothing
    EXPECT_EQ(server.shown[0], (std::pair<std::string, std::string>{"Session waits", "It asks for you"}));
    // The page waits 800 ms after its answer before it reports, which gives a duplicate activation
    // time to arrive and fail this check.
    ASSERT_EQ(report["heard"].size(), 1u);
    // Compared as text because the order counts. The page sent pane, extra, machine, tab,
    // workspace; what comes back is in the fixed order and without the unknown "extra" key.
    EXPECT_EQ(report["heard"][0], R"({"machine":"m1","workspace":"w1","tab":"t1","pane":"p1"})");
}
