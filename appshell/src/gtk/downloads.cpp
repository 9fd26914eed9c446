// Downloads of the web context: a kept one is saved into the download folder under a name that
// never overwrites a file, and its end goes to the application's download hook.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <system_error>

#include "appshell/downloads.hpp"
#include "gtk/app_state.hpp"

namespace tarvo::appshell::gtk {

namespace {

// Filters the web context's downloads and follows each accepted one to its end. A download that
// comes from a known window and passes download_allowed gets its own Kept record, shared by its
// three signal handlers: one picks the destination, one notes a failure, and the last reports the
// result to the download hook. The record reaches the app through a weak Hub, so handlers that run
// after the app is gone find no Impl.
struct Kept {
    std::weak_ptr<Hub> hub;
    std::string path;
    bool failed = false;
};

std::filesystem::path download_folder() {
    // GLib returns null when no download folder is configured; the home directory then stands in.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (dir != nullptr && *dir != '\0') return dir;
    return g_get_home_dir();
}

App::Impl* live_impl(Kept* kept) {
    auto hub = kept->hub.lock();
    return hub ? hub->impl : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* kept = static_cast<Kept*>(data);
    App::Impl* impl = live_impl(kept);
    if (impl == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    std::filesystem::path folder = download_folder();
    std::string name = clean_download_name(suggested != nullptr ? suggested : "");
    // A name another download is about to write counts as taken too.
    auto path = unused_download_path(folder, name, [impl](const std::filesystem::path& p) {
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        std::error_code ec;
        return impl->downloading.contains(p.string()) || std::filesystem::exists(std::filesystem::symlink_status(p, ec));
    });
    kept->path = path.string();
    // Reserved before any file exists, so that a second download starting meanwhile picks another
    // name; on_finished releases it.
    impl->downloading.insert(kept->path);
    gchar* uri = g_filename_to_uri(kept->path.c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // If a file appears under this name after the check above, the download fails instead of
    // replacing it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Kept*>(data)->failed = true; }

void on_finished(WebKitDownload*, gpointer data) {
    auto* kept = static_cast<Kept*>(data);
    App::Impl* impl = live_impl(kept);
    if (impl == nullptr) return;
    // The path is still empty when the download ended before a destination was chosen; nothing was
    // reserved then, and the result counts as not saved.
    if (!kept->path.empty()) impl->downloading.erase(kept->path);
    std::filesystem::path path = kept->path;
    DownloadResult result{.name = path.filename().string(),
                          .folder = path.parent_path().string(),
                          .saved = !kept->failed && !kept->path.empty()};
    if (impl->download_hook) impl->download_hook(*impl->self, result);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* impl = static_cast<App::Impl*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowEntry* window = view != nullptr ? impl->find(view) : nullptr;
    if (uri == nullptr || window == nullptr ||
        !download_allowed(uri, window->label, impl->options.app_scheme)) {
        webkit_download_cancel(download);
        return;
    }
    auto* kept = new Kept{.hub = impl->hub};
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), kept);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), kept);
    // Only this connection frees the record, through its destroy notify. The other two handlers
    // borrow it, so a second delete there would free it twice.
    g_signal_connect_data(download, "finished", G_CALLBACK(on_finished), kept,
                          [](gpointer p, GClosure*) { delete static_cast<Kept*>(p); }, static_cast<GConnectFlags>(0));
}

}  // namespace

void watch_downloads(App::Impl& impl) {
    g_signal_connect(impl.context, "download-started", G_CALLBACK(on_download_started), &impl);
}

}  // namespace tarvo::appshell::gtk
