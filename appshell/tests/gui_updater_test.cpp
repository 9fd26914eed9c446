// The updater plugin in the real web view: nothing installs before a check offered a build, the
// offered build installs once at a time, and its progress reaches the calling window in order,
// even though the install runs on a thread of its own after the call that started it returned;
// the published files the page reads come back through the same plugin.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "appshell/app.hpp"
#include "appshell/plugins.hpp"
#include "gui_harness.hpp"

using namespace tarvo::appshell;

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const ipc = window.__TARVO_IPC__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
(async () => {
  const r = { events: [] };
  ipc.listen('updater://download', (e) => r.events.push(e));
  r.early = await settle(ipc.invoke('plugin:updater|download_and_install', {}));
  r.check = await settle(ipc.invoke('plugin:updater|check', {}));
  const first = settle(ipc.invoke('plugin:updater|download_and_install', {}));
  r.second = await settle(ipc.invoke('plugin:updater|download_and_install', {}));
  await ipc.invoke('release', {});
  r.first = await first;
  while (r.events.length < 3) await new Promise((resolve) => setTimeout(resolve, 10));
  await ipc.invoke('report', r);
  await ipc.invoke('plugin:process|exit', { code: 7 });
})();
</script></body></html>)HTML";

// Serves `page` as the app in the main window, with the process plugin the page exits by and a
// "report" command whose arguments land in `report`; `other` may answer any other command.
void serve_page(AppBuilder& builder, const char* page, Json& report,
                std::function<bool(Invocation&)> other = {}) {
    builder.scheme("tarvo", [page](App&, const SchemeRequest&) {
        return SchemeResponse{
            .status = 200, .content_type = "text/html; charset=utf-8", .body = page};
    });
    builder.plugin(make_process_plugin());
    builder.invoke_handler([&report, other](App&, Invocation call) {
        if (other && other(call)) return true;
        if (call.command != "report") return false;
        report = call.args;
        call.respond.resolve(nullptr);
        return true;
    });
    builder.setup([](App& app) -> std::expected<void, std::string> {
        auto w = app.create_window(
            WindowConfig{.label = "main", .title = "Updater", .url = "tarvo://localhost/"}, {});
        if (!w) return std::unexpected(w.error());
        return {};
    });
}

// Builds and runs the app until the page exits, then joins `threads`: the exit code, or -1.
int run_page(AppBuilder& builder, std::vector<std::thread>& threads) {
    auto app = builder.build();
    if (!app) {
        ADD_FAILURE() << app.error();
        return -1;
    }
    int code = gui_test::run_with_deadline(**app);
    for (auto& t : threads) t.join();
    return code;
}

}  // namespace

TEST(AppShellGui, UpdaterOffersOneInstallWithItsProgress) {
    Json report;
    std::vector<std::thread> installs;
    // The install goes on until the page has tried a second one.
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    AppBuilder builder;
    serve_page(builder, kPage, report, [released](Invocation& call) {
        if (call.command != "release") return false;
        released->set_value();
        call.respond.resolve(nullptr);
        return true;
    });
    builder.plugin(make_updater_plugin([&installs, release](auto done) {
        UpdateOffer offer{.version = "2.0.0", .current_version = "1.0.0"};
        std::string bytes(3, 'x');
        offer.install = [&installs, bytes, release](auto event, auto finished) {
            // The install goes on after the call returned, on its own thread.
            installs.emplace_back([bytes, event, finished, release] {
                release.wait();
                event(Json{{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}});
                event(Json{{"event", "Progress"}, {"data", {{"chunkLength", bytes.size()}}}});
                event(Json{{"event", "Finished"}});
                finished({});
            });
        };
        done(std::optional<UpdateOffer>(std::move(offer)));
    }));
    ASSERT_EQ(run_page(builder, installs), 7) << "the page did not finish";

    EXPECT_EQ(report["early"], (Json{{"err", "no client update is offered; check for one first"}}));
    EXPECT_EQ(report["check"], (Json{{"ok", {{"version", "2.0.0"}, {"currentVersion", "1.0.0"}}}}));
    EXPECT_EQ(report["second"], (Json{{"err", "the client update is already being installed"}}));
    EXPECT_EQ(report["first"], (Json{{"ok", nullptr}}));
    EXPECT_EQ(report["events"], (Json{{{"event", "Started"}, {"data", {{"contentLength", 3}}}},
                                      {{"event", "Progress"}, {"data", {{"chunkLength", 3}}}},
                                      {{"event", "Finished"}}}));
    EXPECT_EQ(installs.size(), 1u);
}

namespace {

constexpr const char* kReadPage = R"HTML(<!doctype html><html><body><script>
const ipc = window.__TARVO_IPC__;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
(async () => {
  const r = {};
  r.log = await settle(ipc.invoke('plugin:updater|read_release_file', { name: 'CHANGELOG.md' }));
  r.big = await settle(ipc.invoke('plugin:updater|read_release_file', { name: 'latest.json' }));
  r.failed = await settle(ipc.invoke('plugin:updater|read_release_file', { name: 'install.sh' }));
  r.unnamed = await settle(ipc.invoke('plugin:updater|read_release_file', { name: 7 }));
  await ipc.invoke('report', r);
  await ipc.invoke('plugin:process|exit', { code: 7 });
})();
</script></body></html>)HTML";

}  // namespace

// The page's reads of the published files reach the shell's reader by name, and its answers (given
// later, on another thread) come back as text, as too big, or as the failure's words.
TEST(AppShellGui, UpdaterReadsThePublishedFilesThroughTheShell) {
    Json report;
    std::vector<std::string> asked;
    std::vector<std::thread> reads;
    AppBuilder builder;
    serve_page(builder, kReadPage, report);
    builder.plugin(make_updater_plugin({}, [&asked, &reads](std::string name, auto done) {
        asked.push_back(name);
        reads.emplace_back([name, done] {
            if (name == "CHANGELOG.md")
                return done(std::optional<std::string>("# Changelog\n\n## 2.0.0\n- [client] New"));
            if (name == "latest.json") return done(std::optional<std::string>());
            done(std::unexpected("the update server publishes no file \"" + name + "\""));
        });
    }));
    ASSERT_EQ(run_page(builder, reads), 7) << "the page did not finish";

    EXPECT_EQ(
        report["log"],
        (Json{{"ok", {{"kind", "text"}, {"text", "# Changelog\n\n## 2.0.0\n- [client] New"}}}}));
    EXPECT_EQ(report["big"], (Json{{"ok", {{"kind", "too-big"}}}}));
    EXPECT_EQ(report["failed"],
              (Json{{"err", "the update server publishes no file \"install.sh\""}}));
    EXPECT_EQ(
        report["unnamed"],
        (Json{{"err", "invalid args `name` for command `read_release_file`: a text is required"}}));
    EXPECT_EQ(asked, (std::vector<std::string>{"CHANGELOG.md", "latest.json", "install.sh"}));
}
