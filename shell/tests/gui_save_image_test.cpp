// Save image end to end: a real page sends raw bytes through the invoke channel, the dialog
// runs on the main thread (a scripted one, then the real GTK dialog) and the bytes land in the
// chosen file unchanged.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../appshell/tests/gui_harness.hpp"
#include "appshell/app.hpp"
#include "save_image.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace tarvo::appshell;
using tarvo::shell::ImageSaveDialogRequest;
using tarvo::shell::SaveImageDialog;
using tarvo::shell::test::read_file;
using tarvo::shell::test::TempDir;

namespace {

// Builds a 256-byte string holding the values 0 to 255 in order, the same sequence the page puts
// in its array. The zero byte and the bytes above 127 matter: a path that treats the data as text
// or as a C string would change or cut it.
std::string all_bytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Each call the page makes, with the answer it got.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const ipc = window.__TARVO_IPC__;
const bytes = new Uint8Array(256);
for (let i = 0; i < 256; i++) bytes[i] = i;
const out = {};
const raw = async (key, headers) => {
  try { out[key] = { ok: await ipc.invokeRaw('save_image', bytes, headers) }; } catch (e) { out[key] = { err: e }; }
};
(async () => {
  const plan = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  for (const [key, headers] of plan) await raw(key, headers);
  try { out.json = { ok: await ipc.invoke('save_image', { bytes: [1, 2] }) }; } catch (e) { out.json = { err: e }; }
  await ipc.invoke('report', out);
})();
</script></body></html>)HTML";

// Shared by the invoke handler, which writes the report, and the test body, which reads it. The
// handler keeps its own shared_ptr, so the object lives as long as either of them needs it.
struct PageRun {
    std::mutex mutex;
    Json report;
};

// Builds an app whose page works through the plan and then reports. A null dialog registers no
// scripted one, which makes save_image use the GTK dialog. A failed build gives a null pointer, so
// callers must check before running.
std::unique_ptr<App> build_app(std::shared_ptr<PageRun> run, const Json& plan,
                               std::shared_ptr<SaveImageDialog> dialog) {
    AppBuilder builder;
    builder.options(AppOptions{.app_id = "test"});
    if (dialog) builder.manage(dialog);
    builder.scheme("tarvo", [](App&, const SchemeRequest& req) {
        return req.path == "/index.html" ? tarvo::shell::test::html_page(kPage)
                                         : SchemeResponse{.status = 404};
    });
    // Ownership of the call passes to save_image, which has to answer it. Returning false marks a
    // command as not handled here.
    builder.invoke_handler([run](App& app, Invocation call) {
        if (call.command == "save_image") {
            tarvo::shell::save_image(app, std::move(call));
            return true;
        }
        if (call.command != "report") return false;
        {
            // The lock covers only the store and is released before the call is answered and the
            // app is told to exit.
            std::lock_guard lock(run->mutex);
            run->report = call.args;
        }
        call.respond.resolve(nullptr);
        // The page awaits each save before it sends its report, so exiting here cuts off no save.
        // The 0 is the code the tests expect from run_with_deadline.
        app.exit(0);
        return true;
    });
    // The plan travels in the URL fragment, which is not part of the requested path, so the scheme
    // handler still sees plain /index.html.
    const std::string url = "tarvo://localhost/index.html#" + plan.dump();
    builder.setup([url](App& app) -> std::expected<void, std::string> {
        // Escapes only what follows the first '#', and the page undoes exactly one level with
        // decodeURIComponent. A name such as "dir%2Fsub" goes out as "dir%252Fsub" and comes back
        // as "dir%2Fsub", so the header value stays percent-encoded as the plan wrote it.
        gchar* escaped = g_uri_escape_string(url.substr(url.find('#') + 1).c_str(), nullptr, FALSE);
        std::string address = url.substr(0, url.find('#') + 1) + escaped;
        g_free(escaped);
        auto w = app.create_window(
            WindowConfig{
                .label = "main", .title = "save", .width = 400, .height = 300, .url = address},
            {});
        if (!w) return std::unexpected(w.error());
        return {};
    });
    auto app = builder.build();
    return app ? std::move(*app) : nullptr;
}

}  // namespace

TEST(SaveImageGui, ScriptedDialogAnswers) {
    TempDir dir;
    struct Seen {
        // Consumed from the front, one for each dialog. The page makes its calls one after
        // another, so the order here must match the order of the plan entries that open a dialog.
        std::deque<std::optional<std::string>> answers;
        std::vector<ImageSaveDialogRequest> requests;
        bool always_main_thread = true;
    };
    auto seen = std::make_shared<Seen>();
    // In order: a plain path, a cancelled dialog, an address that is no local file, a path with a
    // wrong extension, and a file URI whose "%20" must become a space on disk.
    seen->answers = {(dir.path / "chosen.png").string(), std::nullopt, "https://example.com/a.png",
                     (dir.path / "notes.txt").string(),
                     "file://" + (dir.path / "cat%20chosen.GIF").string()};
    auto dialog = std::make_shared<SaveImageDialog>(SaveImageDialog{
        [seen](App&, const ImageSaveDialogRequest& request) -> std::optional<std::string> {
            // The default context is owned by the thread that is running its loop, so this detects
            // a dialog callback made from a worker thread.
            if (!g_main_context_is_owner(g_main_context_default()))
                seen->always_main_thread = false;
            seen->requests.push_back(request);
            auto answer = seen->answers.front();
            seen->answers.pop_front();
            return answer;
        }});
    // Json::array keeps this a list of [key, headers] pairs in the given order. A bare brace list
    // of pairs that start with a string would become an object, which the page cannot iterate.
    const Json plan = Json::array({
        {"saved", {{"name", "cat.jpeg"}, {"mime", "image/png"}}},
        {"cancelled", {{"name", "dir%2Fsub%5Cphoto"}, {"mime", "image/jpeg"}}},
        {"url", {{"mime", "image/png"}}},
        {"txt", {{"name", "..hidden"}, {"mime", "image/png"}}},
        {"gif", {{"name", "%E7%8C%AB.png"}, {"mime", " IMAGE/PNG "}}},
        // refused before any dialog opens
        {"badName", {{"name", "%E7%8C"}, {"mime", "image/png"}}},
        {"svg", {{"name", "a"}, {"mime", "image/svg+xml"}}},
    });
    auto run = std::make_shared<PageRun>();
    auto app = build_app(run, plan, dialog);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(gui_test::run_with_deadline(*app), 0) << "the page did not report in time";
    const Json& r = run->report;
    SCOPED_TRACE(r.dump(1));

    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(r["saved"], (Json{{"ok", "saved"}}));
    EXPECT_EQ(read_file(dir.path / "chosen.png"), all_bytes());
    EXPECT_EQ(r["cancelled"], (Json{{"ok", "cancelled"}}));
    EXPECT_EQ(r["url"], (Json{{"err", "the save dialog did not return a file path"}}));
    EXPECT_EQ(r["txt"],
              (Json{{"err", "the file name must end in an image extension such as .png"}}));
    EXPECT_EQ(r["gif"], (Json{{"ok", "saved"}}));
    // The bytes were declared as image/png but the chosen name ends in .GIF: the upper-case
    // extension is accepted and the content is not converted.
    EXPECT_EQ(read_file(dir.path / "cat chosen.GIF"), all_bytes());
    EXPECT_EQ(r["badName"], (Json{{"err", "the image name is not valid"}}));
    EXPECT_EQ(r["svg"], (Json{{"err", "this image type cannot be saved"}}));
    EXPECT_EQ(r["json"], (Json{{"err", "the image must be sent as raw bytes"}}));
    // The refusal for the wrong extension has to come before the file is created, not after.
    EXPECT_FALSE(fs::exists(dir.path / "notes.txt"));

    EXPECT_TRUE(seen->always_main_thread);
    // Seven raw calls and one JSON call were made, but only the first five reach a dialog. The
    // check is an ASSERT because the loop below indexes into the list.
    ASSERT_EQ(seen->requests.size(), 5u);
    // How each name comes about: "cat.jpeg" sent as image/png gains ".png"; "dir/sub\photo" keeps
    // its last part; a missing name becomes "image"; "..hidden" loses its leading dots; a name
    // already ending in ".png" gains nothing.
    const std::vector<std::string> names{"cat.jpeg.png", "photo.jpg", "image.png", "hidden.png",
                                         "\xE7\x8C\xAB.png"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(seen->requests[i].suggested_name, names[i]);
        EXPECT_EQ(seen->requests[i].owner_label, "main");
        EXPECT_EQ(seen->requests[i].title, "Save image");
        EXPECT_EQ(seen->requests[i].filter_name, "Image");
    }
    EXPECT_EQ(seen->requests[1].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
}

// The real GTK dialog: a timer finds it, checks what it shows, picks a folder and saves.
TEST(SaveImageGui, SystemDialog) {
    TempDir dir;
    // State the timer callback and the test share. The callback gets it as a raw pointer, so it
    // must outlive the timer.
    struct Drive {
        fs::path folder;
        App* app = nullptr;
        std::string title, current_name;
        bool owned_by_main = false;
        bool answered = false;
    };
    auto drive = std::make_shared<Drive>();
    drive->folder = dir.path;
    // The timer sits on the default main context, so its callback runs on the GTK thread and keeps
    // firing while the dialog is open.
    guint timer = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* d = static_cast<Drive*>(data);
            GList* windows = gtk_window_list_toplevels();
            for (GList* l = windows; l != nullptr; l = l->next) {
                if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data)) continue;
                GtkWindow* window = GTK_WINDOW(l->data);
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(l->data);
                // Runs once, on the first tick that finds the dialog: the title, name and owner
                // must be read before the lines below overwrite the name.
                if (!d->answered) {
                    // What the dialog showed when it opened.
                    d->title = gtk_window_get_title(window);
                    gchar* name = gtk_file_chooser_get_current_name(chooser);
                    d->current_name = name != nullptr ? name : "";
                    g_free(name);
                    d->owned_by_main = d->app != nullptr &&
                                       gtk_window_get_transient_for(window) ==
                                           static_cast<GtkWindow*>(d->app->native_window("main"));
                    gtk_file_chooser_set_current_folder(chooser, d->folder.c_str());
                    gtk_file_chooser_set_current_name(chooser, "from dialog.png");
                    d->answered = true;
                }
                // The chooser checks the folder before it lets an answer through; ask until it
                // does.
                gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
                // The response may close the dialog, so the rest of the list is not touched after
                // it.
                break;
            }
            g_list_free(windows);
            // The timer has to keep going, since an early response may be held back and must be
            // repeated on a later tick.
            return G_SOURCE_CONTINUE;
        },
        drive.get());

    auto run = std::make_shared<PageRun>();
    auto app =
        build_app(run, Json::array({{"real", {{"name", "cat"}, {"mime", "image/webp"}}}}), nullptr);
    ASSERT_NE(app, nullptr);
    // Set before the loop runs, because the callback needs the app to compare the dialog's parent
    // with the main window.
    drive->app = app.get();
    int code = gui_test::run_with_deadline(*app);
    // Removed before the ASSERT below, which would leave the test at once and free the state the
    // callback points to.
    g_source_remove(timer);
    ASSERT_EQ(code, 0) << "the page did not report in time";

    EXPECT_EQ(run->report["real"], (Json{{"ok", "saved"}})) << run->report.dump();
    EXPECT_EQ(drive->title, "Save image");
    EXPECT_EQ(drive->current_name, "cat.webp");
    EXPECT_TRUE(drive->owned_by_main);
    // The file takes the name typed into the dialog, not the suggested "cat.webp", and the bytes
    // are not converted to match ".png".
    EXPECT_EQ(read_file(dir.path / "from dialog.png"), all_bytes());
}
