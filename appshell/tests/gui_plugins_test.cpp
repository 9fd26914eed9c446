// Platform plugins in the real web view: the access check runs before a plugin, the opener's
// scope, the event commands, window queries, the clipboard and the process exit code.
#include <gtest/gtest.h>

#include <glib.h>

#include "appshell/app.hpp"
#include "gui_harness.hpp"
#include "appshell/plugins.hpp"

using namespace tarvo::appshell;

namespace {

// Drives the platform plugins from one page and compares what the page saw with what the native
// callbacks recorded. In the page, settle turns each promise into an ok or err object, so a
// refusal becomes data and does not stop the script. The report goes out before the process
// plugin's exit command, which ends the event loop. The callbacks write to locals of the test by
// reference; these are declared before the app and so outlive it.
constexpr const char* kPage = R"HTML(<!doctype html><html><body>
<a id="ext" href="https://example.org/docs" target="_blank">docs</a>
<script>
const ipc = window.__TARVO_IPC__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
(async () => {
  const r = {};
  r.denied = await settle(ipc.invoke('plugin:window|set_title', { title: 'x' }));
  r.title = await settle(ipc.invoke('plugin:window|title', {}));
  r.version = await settle(ipc.invoke('plugin:app|version', {}));
  r.unknownPlugin = await settle(ipc.invoke('plugin:nope|x', {}));
  r.unknownCommand = await settle(ipc.invoke('plugin:app|nope', {}));
  r.mailto = await settle(ipc.invoke('plugin:opener|open_url', { url: 'mailto:a@b.c' }));
  r.https = await settle(ipc.invoke('plugin:opener|open_url', { url: 'https://example.org/' }));
  await settle(ipc.invoke('plugin:clipboard-manager|write_text', { text: 'copied ✓' }));
  r.clip = await settle(ipc.invoke('plugin:clipboard-manager|read_text', {}));
  const heard = new Promise((resolve) => ipc.listen('page-event', resolve));
  await settle(ipc.invoke('plugin:event|emit', { event: 'page-event', payload: { n: 1 } }));
  r.heard = await heard;
  r.badEvent = await settle(ipc.invoke('plugin:event|emit', { event: 'bad name!', payload: 1 }));
  document.getElementById('ext').click();
  await new Promise((resolve) => setTimeout(resolve, 300));
  r.stayed = location.href;
  await ipc.invoke('report', r);
  await ipc.invoke('plugin:process|exit', { code: 7 });
})();
</script></body></html>)HTML";

}  // namespace

// The plugins for app, process, clipboard, window and opener are added here, while the event
// commands the page uses work without being added.
TEST(AppShellGui, PluginsBehindTheAccessCheck) {
    Json report;
    std::vector<std::string> opened;
    std::vector<std::string> checked;
    AppBuilder builder;
    builder.scheme("tarvo", [](App&, const SchemeRequest&) {
        return SchemeResponse{.status = 200, .content_type = "text/html; charset=utf-8", .body = kPage};
    });
    builder.plugin(make_app_plugin(AppInfo{.name = "Tarvo", .version = "1.2.3"}));
    builder.plugin(make_process_plugin());
    builder.plugin(make_clipboard_plugin());
    builder.plugin(make_window_plugin());
    // Takes the place of the system's launcher: it notes the address and reports success, so no
    // browser starts during the test.
    auto launcher = [&opened](const std::string& url) -> std::expected<void, std::string> {
        opened.push_back(url);
        return {};
    };
    // The patterns admit web addresses only, so the mailto link is refused before the launcher is
    // called and must be missing from `opened`.
    builder.plugin(make_opener_plugin(OpenerOptions{.allowed_urls = {"https://*", "http://*"}, .launcher = launcher}));
    // A returned text refuses the call and becomes the page's error; nullopt lets the call
    // through. The key is the full command, such as plugin:window|set_title.
    builder.plugin_access([&checked](const std::string& label, const std::string& key, const Json&) -> std::optional<std::string> {
        // Noted before the decision, so refused commands are in the list too.
        checked.push_back(key);
        // Refuses one command of a plugin whose title command is allowed, which shows that access
        // is decided by command and not by plugin.
        if (label != "main" || key == "plugin:window|set_title") return "Command " + key + " not allowed by ACL";
        return std::nullopt;
    });
    builder.invoke_handler([&report](App&, Invocation call) {
        // Commands other than report are left unhandled.
        if (call.command != "report") return false;
        report = call.args;
        call.respond.resolve(nullptr);
        return true;
    });
    builder.setup([](App& app) -> std::expected<void, std::string> {
        // No hooks are given, so the click on the target="_blank" link gets the shell's own
        // treatment, which ends in the launcher above.
        auto w = app.create_window(WindowConfig{.label = "main", .title = "Plugin test", .url = "tarvo://localhost/"}, {});
        if (!w) return std::unexpected(w.error());
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    int code = gui_test::run_with_deadline(**app);
    // Code 7 can come only from the page's last command here, as the deadline ends the run with
    // 99. An earlier stop would leave the report incomplete, so the test goes no further.
    ASSERT_EQ(code, 7) << "the page did not finish";

    EXPECT_EQ(report["denied"], (Json{{"err", "Command plugin:window|set_title not allowed by ACL"}}));
    EXPECT_EQ(report["title"], (Json{{"ok", "Plugin test"}}));
    EXPECT_EQ(report["version"], (Json{{"ok", "1.2.3"}}));
    // The access check lets unknown names through, so this error and the next come from the lookup
    // that follows it, with the same wording for a missing plugin and a missing command.
    EXPECT_EQ(report["unknownPlugin"], (Json{{"err", "Command plugin:nope|x not found"}}));
    EXPECT_EQ(report["unknownCommand"], (Json{{"err", "Command plugin:app|nope not found"}}));
    EXPECT_EQ(report["mailto"], (Json{{"err", "Not allowed to open url mailto:a@b.c"}}));
    EXPECT_EQ(report["https"], (Json{{"ok", nullptr}}));
    // The check mark takes several bytes in UTF-8, so this also shows that text outside ASCII
    // survives the trip to the clipboard and back.
    EXPECT_EQ(report["clip"], (Json{{"ok", "copied ✓"}}));
    // The listener receives the bare payload, without the event's name around it.
    EXPECT_EQ(report["heard"], (Json{{"n", 1}}));
    // Expects the name with a space and an exclamation mark to be refused, but leaves the wording
    // of the error open.
    EXPECT_TRUE(report["badEvent"].contains("err"));
    EXPECT_EQ(report["stayed"], "tarvo://localhost/");
    // The opener opened the allowed address, and the target="_blank" link went to the system.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/", "https://example.org/docs"}));
    // The access check saw every plugin call, the event subscription included.
    EXPECT_NE(std::find(checked.begin(), checked.end(), "plugin:event|listen"), checked.end());
}
