// A bare WebKitGTK window that shows the built front end read from disk through a custom
// scheme: the baseline of the start-up benchmark. Drivable by WebKitWebDriver (--automation).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Opens one WebKitGTK window and answers its page's requests with files read from a folder. The
// start-up code picks the folder, registers the scheme, creates the view and loads the index page;
// each request then comes back to a callback that reads the whole file into memory. The folder and
// the view are globals because the callbacks get no user data. The folder must be set before the
// load, and the view must exist before a driver asks for one.
std::string g_root;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The path keeps its leading slash, so it is joined to the root as plain text: "web/dist" and
    // "/index.html" give "web/dist/index.html".
    if (path.empty() || path == "/") path = "/index.html";
    std::ifstream in(g_root + path, std::ios::binary);
    if (!in) {
        // A request has to be finished even when there is no file, or the page would go on waiting
        // for it.
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    std::string data = body.str();
    const char* type = path.ends_with(".html") ? "text/html"
                       : path.ends_with(".js") ? "text/javascript"
                       : path.ends_with(".css") ? "text/css"
                                                : "application/octet-stream";
    GBytes* bytes = g_bytes_new(data.data(), data.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(data.size()), type);
    // The stream holds its own reference to the bytes, and the request keeps the stream while it
    // reads, so both local references can go here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

WebKitWebView* g_view = nullptr;

// The driver's request for a view is answered with the window that is already open, so what it
// drives is the page loaded at start-up.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }
void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
    }
    const char* root = std::getenv("BARE_WEB_ROOT");
    g_root = root != nullptr ? root : "web/dist";
    gtk_init(&argc, &argv);
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(ctx, TRUE);
    webkit_web_context_register_uri_scheme(ctx, "bare", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
    if (automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation), nullptr);
    }
    // The context and the automation flag can only be given at construction, hence g_object_new
    // with properties.
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // The swapped connection passes the window as the first argument, so a page that closes itself
    // destroys the window, whose "destroy" signal then ends the main loop.
    g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_uri(g_view, "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
