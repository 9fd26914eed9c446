// The updater plugin in the real web view: nothing installs before a check offered a build, the
// offered build installs once at a time, and its progress reaches the calling window in order,
// even though the install runs on a thread of its own after the call that started it returned.
#include <gtest/gtest.h>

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

}  // namespace

TEST(AppShellGui, UpdaterOffersOneInstallWithItsProgress) {
    Json report;
    std::vector<std::thread> installs;
    // The install goes on until the page has tried a second one.
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    AppBuilder builder;
    builder.scheme("tarvo", [](App&, const SchemeRequest&) {
        return SchemeResponse{
            .status = 200, .content_type = "text/html; charset=utf-8", .body = kPage};
    });
    builder.plugin(make_process_plugin());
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
    builder.invoke_handler([&report, released](App&, Invocation call) {
        if (call.command == "release") {
            released->set_value();
            call.respond.resolve(nullptr);
            return true;
        }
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
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    int code = gui_test::run_with_deadline(**app);
    for (auto& t : installs) t.join();
    ASSERT_EQ(code, 7) << "the page did not finish";

    EXPECT_EQ(report["early"], (Json{{"err", "no client update is offered; check for one first"}}));
    EXPECT_EQ(report["check"], (Json{{"ok", {{"version", "2.0.0"}, {"currentVersion", "1.0.0"}}}}));
    EXPECT_EQ(report["second"], (Json{{"err", "the client update is already being installed"}}));
    EXPECT_EQ(report["first"], (Json{{"ok", nullptr}}));
    EXPECT_EQ(report["events"], (Json{{{"event", "Started"}, {"data", {{"contentLength", 3}}}},
                                      {{"event", "Progress"}, {"data", {{"chunkLength", 3}}}},
                                      {{"event", "Finished"}}}));
    EXPECT_EQ(installs.size(), 1u);
}
