// The main window's navigation hooks in the real web view: a pane frame loads its one-time
// page from the store, and the frame guard keeps every frame and the top document where they
// belong; the page-load hook renews the administrator document the page holds and writes the
// trace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../appshell/tests/gui_harness.hpp"
#include "appshell/app.hpp"
#include "native_document.hpp"
#include "navigation.hpp"
#include "pluginpane.hpp"
#include "startup.hpp"
#include "test_support.hpp"

using namespace tarvo;
using namespace tarvo::appshell;

namespace {

// A loopback listener on 127.0.0.2 that must never see a connection.
struct Listener {
    int fd = -1;
    // Stays 0 unless bind and listen both succeeded, and the test asserts on that before it builds
    // an address from it.
    int port = 0;
    Listener() {
        // Not blocking, so that connected can ask for a waiting connection and get an answer at
        // once.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // 0x7F000002 is 127.0.0.2. The port in addr is left at 0, which makes the system pick a
        // free one; getsockname reads back which.
        addr.sin_addr.s_addr = htonl(0x7F000002);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0)
            return;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    // The system queues connections on its own once listen has succeeded, so one made at any time
    // during the run is still found by asking at the end.
    bool connected() const { return ::accept(fd, nullptr, nullptr) >= 0; }
};

// The page runs the whole scenario in order and reports at its end. Each wait for a pane message
// is set up before the step that causes the message, so a fast answer is not lost. Each refused
// call stays open until the hooks have cancelled that address, so the next step starts only after
// the decision. An exception lands in r.error and is reported too, which gives the test a reason
// and not just a timeout.
constexpr const char* kApp = R"HTML(<!doctype html><html><body>
<iframe id="pane"></iframe><iframe id="same"></iframe><iframe id="data"></iframe>
<script>
const ipc = window.__TARVO_IPC__;
const r = { doc: window.__TARVO_NATIVE_DOCUMENT__ ?? null };
const frame = (id) => document.getElementById(id);
const fromPane = (type) => new Promise((resolve) => {
  const on = (e) => { if (e.data && e.data.type === type) { removeEventListener('message', on); resolve(e.data.href); } };
  addEventListener('message', on);
});
(async () => {
  try {
    const mount = await ipc.invoke('mount');
    r.mount = mount.url;
    const loaded = fromPane('loaded');
    frame('pane').src = mount.url;
    r.loaded = await loaded;
    // The pane tries to leave for a loopback server; it is still there afterwards.
    frame('pane').contentWindow.postMessage({ type: 'leave', to: mount.away }, '*');
    await ipc.invoke('refused', { url: mount.away });
    const alive = fromPane('alive');
    frame('pane').contentWindow.postMessage({ type: 'ping' }, '*');
    r.alive = await alive;
    // The app itself inside a frame is refused once its response names the frame.
    frame('same').src = 'tarvo://localhost/inframe.html';
    await ipc.invoke('refused', { url: 'tarvo://localhost/inframe.html' });
    r.same = frame('same').contentWindow.location.href;
    frame('data').src = 'data:text/html,hi';
    await ipc.invoke('refused', { url: 'data:text/html,hi' });
    // The top document may not become a plugin page.
    location.href = mount.url;
    await ipc.invoke('refused', { url: mount.url });
  } catch (e) { r.error = String(e); }
  r.href = location.href;
  await ipc.invoke('report', r);
})();
</script></body></html>)HTML";

// The message listener is installed before the page says it is loaded, so the app can post to it
// from then on. If the pane did leave, nobody would answer the ping, and the run would end at its
// deadline.
constexpr const char* kPane = R"HTML(<!doctype html><html><body><script>
addEventListener('message', (e) => {
  if (e.data.type === 'leave') location.href = e.data.to;
  if (e.data.type === 'ping') parent.postMessage({ type: 'alive', href: location.href }, '*');
});
parent.postMessage({ type: 'loaded', href: location.href }, '*');
</script></body></html>)HTML";

// What the hooks and the command handler gather while the app runs, and the test reads after the
// loop. The page's question about a refusal and the refusal itself can come in either order, so
// both sides call answer_waiting after adding their part.
struct Seen {
    std::vector<std::pair<std::string, NavigationDecision>> decisions;
    std::vector<std::pair<std::string, Responder>> waiting;  // "refused" asks not answered yet
    std::vector<PageLoad> loads;
    std::optional<shell::NativeDocument> settled;  // the document after the first load finished
    Json report;
    bool reported = false;

    // The address has to match exactly as the hook received it; one cancel among several decisions
    // is enough.
    bool refused(const std::string& url) const {
        return std::any_of(decisions.begin(), decisions.end(), [&](const auto& d) {
            return d.first == url && d.second == NavigationDecision::cancel;
        });
    }
    void answer_waiting() {
        // Each question is answered and removed in the same step, so it cannot be answered twice.
        // Those whose address has not been cancelled yet stay for the next call.
        std::erase_if(waiting, [&](auto& w) {
            if (!refused(w.first)) return false;
            w.second.resolve(nullptr);
            return true;
        });
    }
};

}  // namespace

TEST(NavigationGui, FrameGuardPageLoadsAndTheDocument) {
    Listener away;
    ASSERT_GT(away.port, 0);
    auto seen = std::make_shared<Seen>();
    auto panes = std::make_shared<shell::PluginPanes>();
    auto admin = shell::new_native_admin_state();
    AppBuilder builder;
    builder.options(AppOptions{.app_id = "test", .sandbox = true});
    builder.manage(panes);
    builder.manage(admin);
    builder.scheme("tarvo", [](App&, const SchemeRequest& req) {
        // Both addresses serve the same page, so the framed request gets a real response and its
        // refusal is due to the guard and not to a missing page.
        if (req.path == "/index.html" || req.path == "/inframe.html")
            return shell::test::html_page(kApp);
        return SchemeResponse{.status = 404};
    });
    builder.scheme("tarvo-plugin", [panes](App&, const SchemeRequest& req) {
        return shell::plugin_scheme_entry(*panes, req);
    });
    const std::string away_url = "http://127.0.0.2:" + std::to_string(away.port) + "/x";
    builder.invoke_handler([seen, panes, away_url](App& app, Invocation call) {
        if (call.command == "mount") {
            // If the mount fails, its error text goes out in place of the url and ends up in the
            // report as r.mount.
            auto mount =
                shell::plugin_pane_put(*panes, {{"index.html", shell::test::base64(kPane)}});
            call.respond.resolve(
                Json{{"url", mount ? mount->url : mount.error()}, {"away", away_url}});
        } else if (call.command == "refused") {
            // The call is kept open by storing its responder. The cancel may have happened
            // already, so the list is checked right away.
            seen->waiting.emplace_back(call.args.value("url", ""), call.respond);
            seen->answer_waiting();
        } else if (call.command == "report") {
            seen->report = call.args;
            seen->reported = true;
            call.respond.resolve(nullptr);
            // The run ends when both the report and four page-load events are in. Either can come
            // last, so the page-load hook tests the same condition.
            if (seen->loads.size() >= 4) app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    builder.setup([seen, admin](App& app) -> std::expected<void, std::string> {
        // The app's own hooks are wrapped, not replaced: their decisions are recorded and passed
        // on unchanged.
        WindowHooks hooks = shell::main_window_hooks();
        auto record = [seen](auto hook) {
            return [seen, hook](const std::string& url) {
                NavigationDecision d = hook(url);
                // Recorded before the waiting questions are checked, since that check reads this
                // list.
                seen->decisions.emplace_back(url, d);
                seen->answer_waiting();
                return d;
            };
        };
        hooks.on_navigation = record(hooks.on_navigation);
        hooks.on_frame_navigation = record(hooks.on_frame_navigation);
        hooks.on_page_load = [seen, admin, load = hooks.on_page_load](App& a, const WindowRef& w,
                                                                      const std::string& url,
                                                                      PageLoad event) {
            // The app's hook runs first, because it brings the document up to date that is read
            // just below.
            load(a, w, url, event);
            seen->loads.push_back(event);
            // Only the first finished load is kept. The later attempt to open the plugin page at
            // the top withdraws the document, so reading it at the end would find no nonce.
            if (event == PageLoad::finished && !seen->settled)
                seen->settled = shell::current_native_document(*admin);
            if (seen->reported && seen->loads.size() >= 4) a.exit(0);
        };
        auto w = app.create_window(WindowConfig{.label = "main",
                                                .title = "Test",
                                                .width = 640,
                                                .height = 480,
                                                .url = "tarvo://localhost/index.html"},
                                   std::move(hooks));
        if (!w) return std::unexpected(w.error());
        return {};
    });
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    ASSERT_EQ(gui_test::run_with_deadline(**app, 60), 0) << "the page did not report in time";

    const Json& r = seen->report;
    // Checked first, because after an exception in the page the later fields are missing.
    ASSERT_FALSE(r.contains("error")) << r["error"];
    const std::string mount = r["mount"];
    EXPECT_EQ(r["loaded"], mount);
    // The pane answers from its mount address even after it was told to leave, so the cancelled
    // navigation left its page running.
    EXPECT_EQ(r["alive"], mount);
    // The frame never got past its empty first page. The app page could read this address because
    // that empty page shares its origin.
    EXPECT_EQ(r["same"], "about:blank");
    EXPECT_EQ(r["href"], "tarvo://localhost/index.html");
    EXPECT_FALSE(away.connected());
    // The pane's page was served once; its address answers not found from now on.
    auto [path, query] = shell::split_pane_uri(mount);
    // Asked of the store directly, with the path and query the pane was loaded with, so the 404
    // comes from the used-up page and not from the web view.
    EXPECT_EQ(shell::serve_pane_request(*panes, "GET", path, query).status, 404);

    // The page holds the document issued for its own load, and nothing else does.
    ASSERT_TRUE(seen->settled && seen->settled->nonce);
    EXPECT_EQ(r["doc"],
              (Json{{"generation", seen->settled->generation}, {"nonce", *seen->settled->nonce}}));
    // Only loads of the top document leave entries; the three frames add none. Entry 3 is the
    // attempt to open the plugin page at the top, which got no document. Entry 4 ends it with the
    // packaged page still in place. These four entries are the four events the exit condition
    // waits for.
    EXPECT_EQ(
        shell::encode_navigation_trace(shell::navigation_trace(*admin)),
        R"([{"seq":1,"event":"started","window":"main","destination":"packaged","current":"packaged","outcome":"sent"},)"
        R"({"seq":2,"event":"finished","window":"main","destination":"packaged","current":"packaged"},)"
        R"({"seq":3,"event":"started","window":"main","destination":"plugin","current":"unknown","outcome":"no_challenge"},)"
        R"({"seq":4,"event":"finished","window":"main","destination":"packaged","current":"packaged"}])");
    // The top-level plugin load withdrew the document.
    EXPECT_FALSE(shell::current_native_document(*admin).nonce.has_value());
}
