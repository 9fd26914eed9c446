// Start-up benchmark: process start to first paint of the app page served from the embedded
// asset table, against a bare WebKitGTK window that serves the same files from disk.
//
//   startup_probe embedded         one window on the embedded table (with its page policy)
//   startup_probe disk <folder>    one bare window on the files of <folder>
//   startup_probe compare <folder> [runs]
//                                  starts both kinds alternately, prints the medians and the ratio
//
// A window reports "painted" on stdout once the page has drawn into #root and two animation
// frames have passed, then exits; "failed" when the page never draws.
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asset_table.hpp"
#include "generated_context.hpp"

// One program acts as both the stopwatch and the thing measured. In compare mode it starts itself
// again as a child, once per window, and times the wait for a line on the child's stdout. The
// child opens a WebKit window, answers its requests through a function chosen by the mode, and
// prints what an injected script reports before quitting. Both kinds share the window code, so
// they differ in where the assets come from and in what preparing that source costs.
extern char** environ;

namespace {

using tarvo::shell::AssetResponse;

// The script is injected at document start, when the body may not exist yet, so it waits for
// DOMContentLoaded if needed and then looks at #root once per frame. An animation callback runs
// before its frame is painted, so the second nested one comes after the frame that holds the
// content. After 20000 ms it posts "failed", which still ends the child.
constexpr const char* kPaintScript = R"js(
(function () {
  var start = Date.now();
  function painted() {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { window.webkit.messageHandlers.bench.postMessage('painted'); });
    });
  }
  function wait() {
    var root = document.getElementById('root');
    if (root && root.childElementCount > 0) return painted();
    if (Date.now() - start > 20000) return window.webkit.messageHandlers.bench.postMessage('failed');
    requestAnimationFrame(wait);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wait); else wait();
})();
)js";

// Passed by address to the scheme callback, so it has to outlive the main loop.
struct Window {
    std::function<std::optional<AssetResponse>(const std::string&)> serve;
};

std::optional<AssetResponse> serve_from_disk(const std::filesystem::path& root, const std::string& path) {
    // The leading slash must go, because joining a path with an absolute one would discard the
    // root.
    std::string rel = path.starts_with('/') ? path.substr(1) : path;
    if (rel.empty()) rel = "index.html";
    // For "/settings" this tries "settings", "settings.html", "settings/index.html" and last
    // "index.html", so a route that exists only in the page's script still gets the page. Nothing
    // is returned only when even the index cannot be opened.
    for (const std::string& candidate : {rel, rel + ".html", rel + "/index.html", std::string("index.html")}) {
        std::ifstream in(root / candidate, std::ios::binary);
        // On Linux a directory can be opened as a stream and fails only on reading, so it is ruled
        // out by its own test.
        if (!in || std::filesystem::is_directory(root / candidate)) continue;
        std::ostringstream body;
        body << in.rdbuf();
        return AssetResponse{.status = 200,
                             .content_type = std::string(tarvo::shell::content_type_for(candidate)),
                             .headers = {},
                             .body = std::move(body).str()};
    }
    return std::nullopt;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto answer = window->serve(webkit_uri_scheme_request_get_path(request));
    if (!answer) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes own the body from here on.
    auto* body = new std::string(std::move(answer->body));
    // WebKit may read the body after this callback has returned, so it lives on the heap and is
    // deleted with the last reference to the bytes.
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    // Stdout is a pipe when the parent is timing, and a pipe is fully buffered; without the flush
    // the line would leave only at exit and the shutdown would be counted too.
    std::fflush(stdout);
    g_free(text);
    // Both "painted" and "failed" end the loop and the child exits with 0 either way, so the
    // parent has to judge by the text.
    gtk_main_quit();
}

int run_window(Window window) {
    gtk_init(nullptr, nullptr);
    // An ephemeral context keeps no website data on disk, so a run cannot gain from what an
    // earlier one stored.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // This is the address of the by-value parameter, valid because the main loop runs and ends
    // inside this function.
    webkit_web_context_register_uri_scheme(context, "tarvo", on_scheme_request, &window, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarvo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarvo");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name must match messageHandlers.bench in the script and the detail in the signal name.
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    WebKitUserScript* script = webkit_user_script_new(kPaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(top), 1280, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    gtk_container_add(GTK_CONTAINER(top), view);
    g_signal_connect(top, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(top);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tarvo://localhost/");
    gtk_main();
    return 0;
}

// Starts this program with `args`; the milliseconds until it says "painted", or none.
std::optional<double> time_to_paint(const std::string& self, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The clock starts just before the spawn, so process creation, library loading and GTK set-up
    // are all part of the figure.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or a child that dies without printing
    // would never bring end of file and the read loop would hang.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::optional<double> elapsed;
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // Another line, or end of file before a full line, leaves the result empty, which the
        // caller takes as a failure.
        if (line == "painted")
            elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        break;
    }
    close(out[0]);
    int status = 0;
    // Waiting for the exit reaps the child and also keeps its shutdown from overlapping the next
    // window's start.
    waitpid(pid, &status, 0);
    return elapsed;
}

// Sorts its own copy. Nine values give the one at index 4, four give the mean of those at 1 and 2.
// It needs at least one value, which the lower bound on the run count ensures.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int compare(const std::string& self, const std::string& folder, int runs) {
    std::vector<double> embedded, disk;
    // One warm-up of each kind, so that neither pays for a cold file cache alone.
    for (int i = -1; i < runs; ++i) {
        auto e = time_to_paint(self, {"embedded"});
        auto d = time_to_paint(self, {"disk", folder});
        // A single window that fails, even in the warm-up, ends the whole comparison, so the
        // medians never rest on fewer runs than stated.
        if (!e || !d) {
            std::fprintf(stderr, "startup_probe: a window did not paint (embedded %s, disk %s)\n", e ? "ok" : "failed",
                         d ? "ok" : "failed");
            return 1;
        }
        // Round -1 is the warm-up and is dropped: with 9 runs, 20 windows are started and 18 are
        // counted.
        if (i < 0) continue;
        embedded.push_back(*e);
        disk.push_back(*d);
    }
    const double me = median(embedded), md = median(disk);
    std::printf("start to first paint, median of %d runs: embedded %.1f ms, disk %.1f ms\n", runs, me, md);
    std::printf("ratio embedded/disk: %.3f (goal at most 1.2)\n", me / md);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "embedded" && argc == 2) {
        auto context = tarvo::shell::build_generated_context();
        if (!context) {
            std::fprintf(stderr, "startup_probe: %s\n", context.error().c_str());
            return 1;
        }
        const tarvo::shell::AppContext& app = *context;
        // The lambda holds a reference to the context, which stays alive in the enclosing block
        // until the window's loop returns.
        return run_window(Window{[&app](const std::string& path) -> std::optional<AssetResponse> {
            auto answer = tarvo::shell::serve_app_asset(app, path);
            if (!answer) return std::nullopt;
            return std::move(*answer);
        }});
    }
    if (mode == "disk" && argc == 3) {
        const std::filesystem::path root = argv[2];
        return run_window(Window{[root](const std::string& path) { return serve_from_disk(root, path); }});
    }
    if (mode == "compare" && (argc == 3 || argc == 4)) {
        // atoi gives 0 for text that is not a number, and the maximum turns that or a negative
        // count into one run.
        const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 9;
        // The resolved path is used because argv[0] may be a bare command name, which posix_spawn
        // does not look up in PATH.
        return compare(std::filesystem::canonical("/proc/self/exe").string(), argv[2], runs);
    }
    std::fprintf(stderr, "usage: %s embedded | disk <folder> | compare <folder> [runs]\n", argv[0]);
    return 2;
}
