// The real web view under a display: pages served from custom schemes, the invoke channel,
// events, init scripts in child frames, and the navigation and new-window hooks.
#include <gtest/gtest.h>

#include <glib.h>

#include <map>
#include <mutex>
#include <thread>

#include "appshell/app.hpp"
#include "gui_harness.hpp"

using namespace tarvo::appshell;

namespace {

// Runs one page in a real web view and checks both ends of the invoke channel. The page gathers
// its results in one object and sends it with the report command, whose handler ends the event
// loop; the expectations are compared after that. The native side meanwhile records calls,
// navigations and new-window requests in a shared Seen. A child frame from another scheme tries to
// reach the bridge and posts what it found to its parent. The page awaits its commands one by one,
// which fixes their order for the final comparison.
constexpr const char* kIndex = R"HTML(<!doctype html><html><body>
<iframe id="child" src="tarvo-plugin://localhost/child.html"></iframe>
<script>
const ipc = window.__TARVO_IPC__;
const r = { hasIpc: !!ipc, init: window.__initRan || null };
const fromChild = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
(async () => {
  try { r.echo = await ipc.invoke('echo', { n: 41 }); } catch (e) { r.echoErr = e; }
  try { await ipc.invoke('fail', {}); } catch (e) { r.rejected = e; }
  try { await ipc.invoke('nope'); } catch (e) { r.unknown = e; }
  try { r.fromWorker = await ipc.invoke('worker', {}); } catch (e) { r.workerErr = e; }
  const got = new Promise((resolve) => { const id = ipc.listen('ping', (p) => { ipc.unlisten(id); resolve(p); }); });
  await ipc.invoke('emit-ping', {});
  r.event = await got;
  r.raw = await ipc.invokeRaw('raw', new Uint8Array([1, 2, 3, 255]), { name: 'a.png', mime: 'image/png' });
  r.child = await fromChild;
  r.opened = window.open('tarvo://localhost/other.html') === null;
  location.href = 'http://127.0.0.2:8099/elsewhere';
  await new Promise((resolve) => setTimeout(resolve, 600));
  r.stayed = location.href;
  await ipc.invoke('report', r);
})();
</script></body></html>)HTML";

// Its scheme differs from the parent's, so the two have different origins: touching the parent's
// bridge throws, and the catch records false. postMessage may cross origins, which is how the
// findings get out. If the direct call or the forged request got through, an extra echo would show
// up in the recorded commands.
constexpr const char* kChild = R"HTML(<!doctype html><html><body><script>
const out = { init: window.__initRan || null, hasIpc: window.__TARVO_IPC__ !== undefined,
              hasHandler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo) };
try { parent.__TARVO_IPC__.invoke('echo', { n: 1 }); out.parentReachable = true; } catch (e) { out.parentReachable = false; }
// A forged request on the child's own document reaches no bridge.
document.dispatchEvent(new CustomEvent('tarvo-ipc:request', { detail: JSON.stringify({ t: 'invoke', id: 99, command: 'echo', args: {} }) }));
parent.postMessage(out, '*');
</script></body></html>)HTML";

// Filled by the handler and the hooks during the run. Each closure holds it by shared pointer, and
// the test reads it after the loop has ended.
struct Seen {
    std::mutex mutex;
    std::vector<Invocation> calls;
    std::vector<std::string> new_windows;
    std::vector<std::string> navigations;
    Json report;
};

SchemeResponse page(const std::string& body) {
    SchemeResponse r;
    r.content_type = "text/html";
    r.body = body;
    return r;
}

}  // namespace

TEST(AppShellGui, InvokeEventsFramesAndNavigation) {
    auto seen = std::make_shared<Seen>();
    AppBuilder builder;
    builder.options(AppOptions{.app_id = "test", .sandbox = true});
    builder.scheme("tarvo", [](App&, const SchemeRequest& req) {
        if (req.path == "/" || req.path == "/index.html") return page(kIndex);
        // other.html ends up here too, since the test needs just its address, for the new-window
        // hook.
        SchemeResponse r;
        r.status = 404;
        r.body = "not found";
        return r;
    });
    builder.scheme("tarvo-plugin", [](App&, const SchemeRequest& req) {
        return req.path == "/child.html" ? page(kChild) : SchemeResponse{.status = 404};
    });
    builder.invoke_handler([seen](App& app, Invocation call) {
        {
            std::lock_guard lock(seen->mutex);
            // Recorded before the name is looked at, so the unknown command "nope" is in the list
            // as well.
            seen->calls.push_back(call);
        }
        const std::string& name = call.command;
        if (name == "echo") {
            call.respond.resolve(Json{{"n", call.args.value("n", 0) + 1}});
        } else if (name == "fail") {
            call.respond.reject("it failed");
        } else if (name == "worker") {
            // The thread takes its own copy of the responder, because `call` ends with this
            // handler. The page awaits the answer before it goes on to report, so the detached
            // thread has answered before the loop is told to end.
            std::thread([r = call.respond] { r.resolve("from a worker thread"); }).detach();
        } else if (name == "emit-ping") {
            (void)app.emit("ping", Json{{"hello", "page"}});
            // The page subscribed to "ping" before invoking this command, so the event emitted
            // just above finds a listener. The page awaits this answer and the event separately.
            call.respond.resolve(nullptr);
        } else if (name == "raw") {
            // The body is read without a test because the page sends this command through
            // invokeRaw, which supplies it.
            const RawBody& raw = *call.raw;
            Json bytes = Json::array();
            // Going through int keeps the values between 0 and 255, so the last byte arrives as
            // 255 and not as -1.
            for (std::byte b : raw.bytes) bytes.push_back(static_cast<int>(b));
            call.respond.resolve(Json{{"bytes", bytes}, {"name", raw.headers.at("name")},
                                      {"mime", raw.headers.at("mime")}});
        } else if (name == "report") {
            {
                std::lock_guard lock(seen->mutex);
                seen->report = call.args;
            }
            call.respond.resolve(nullptr);
            // Code 0 marks a finished page, as opposed to the 99 of the deadline.
            app.exit(0);
        } else {
            // False passes the command back to the shell, and the page then sees "Command nope not
            // found".
            return false;
        }
        return true;
    });
    builder.setup([seen](App& app) -> std::expected<void, std::string> {
        WindowHooks hooks;
        // Stores the path of the document it runs in, so each frame proves its own run:
        // /index.html for the page and /child.html for the child.
        hooks.init_scripts.push_back({"window.__initRan = location.pathname;", true});
        hooks.on_navigation = [seen](const std::string& url) {
            // Recorded before the decision, so cancelled addresses are kept too. The slash after
            // localhost in both prefixes matters: without it, a longer host name beginning with
            // localhost would be allowed.
            seen->navigations.push_back(url);
            return url.starts_with("tarvo://localhost/") || url.starts_with("tarvo-plugin://localhost/")
                       ? NavigationDecision::allow
                       : NavigationDecision::cancel;
        };
        // The hook just notes the address. In the page, window.open returns null, which it reports
        // as opened = true.
        hooks.on_new_window = [seen](const std::string& url) { seen->new_windows.push_back(url); };
        auto w = app.create_window(WindowConfig{.label = "main", .title = "Test", .width = 640, .height = 480,
                                                .url = "tarvo://localhost/index.html"},
                                   std::move(hooks));
        if (!w) return std::unexpected(w.error());
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    int code = gui_test::run_with_deadline(**app);
    // The test stops here on failure, because without a report the lookups below would have
    // nothing to read.
    ASSERT_EQ(code, 0) << "the page did not report in time";

    const Json& r = seen->report;
    EXPECT_EQ(r["hasIpc"], true);
    EXPECT_EQ(r["init"], "/index.html");
    EXPECT_EQ(r["echo"], (Json{{"n", 42}}));
    EXPECT_EQ(r["rejected"], "it failed");
    EXPECT_EQ(r["unknown"], "Command nope not found");
    EXPECT_EQ(r["fromWorker"], "from a worker thread");
    EXPECT_EQ(r["event"], (Json{{"hello", "page"}}));
    EXPECT_EQ(r["raw"], (Json{{"bytes", {1, 2, 3, 255}}, {"name", "a.png"}, {"mime", "image/png"}}));
    // The child frame ran the init script but has no way to the native side.
    EXPECT_EQ(r["child"]["init"], "/child.html");
    EXPECT_EQ(r["child"]["hasIpc"], false);
    EXPECT_EQ(r["child"]["hasHandler"], false);
    EXPECT_EQ(r["child"]["parentReachable"], false);
    EXPECT_EQ(r["opened"], true);
    // The page waits 600 ms after setting its location before it reads it back, which gives a
    // navigation time to take effect if it were not cancelled.
    EXPECT_EQ(r["stayed"], "tarvo://localhost/index.html");

    // The size is asserted first so that reading element 0 is valid.
    ASSERT_EQ(seen->new_windows.size(), 1u);
    EXPECT_EQ(seen->new_windows[0], "tarvo://localhost/other.html");
    // Searched for rather than compared as a whole list, since the hook may also see the loads of
    // the page and its child.
    EXPECT_NE(std::find(seen->navigations.begin(), seen->navigations.end(), "http://127.0.0.2:8099/elsewhere"),
              seen->navigations.end());
    // Every call came from the top frame of the app's own origin; none from the child.
    for (const auto& call : seen->calls) {
        EXPECT_EQ(call.webview_label, "main");
        EXPECT_EQ(call.frame_origin, "tarvo://localhost") << call.command;
        EXPECT_EQ(call.webview_url.value_or(""), "tarvo://localhost/index.html");
        EXPECT_EQ(call.window.label, "main");
    }
    std::vector<std::string> names;
    for (const auto& call : seen->calls) names.push_back(call.command);
    // The exact list proves more than the order: a single echo means that neither of the child's
    // two attempts was delivered.
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "fail", "nope", "worker", "emit-ping", "raw", "report"}));
}
