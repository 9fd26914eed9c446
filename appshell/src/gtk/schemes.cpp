// Custom URI schemes: each request is handed to its scheme's handler on the main thread and
// the answer goes back to the web view before the callback returns.
#include <libsoup/soup.h>

#include <algorithm>

#include "gtk/app_state.hpp"

namespace tarvo::appshell {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<std::pair<App::Impl*, std::size_t>*>(data);
    App::Impl* impl = entry->first;
    const auto& [scheme_name, handler] = impl->schemes[entry->second];
    (void)scheme_name;

    SchemeRequest req;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    req.uri = uri != nullptr ? uri : "";
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    req.method = method != nullptr ? method : "GET";
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    req.path = path != nullptr && *path != '\0' ? path : "/";
    if (GUri* parsed = g_uri_parse(req.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const gchar* q = g_uri_get_query(parsed)) req.query = q;
        g_uri_unref(parsed);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
        if (WindowEntry* w = impl->find(view)) req.webview_label = w->label;
    }

    SchemeResponse res = handler(*impl->self, req);
    GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, res.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The handler's own Content-Type header keeps its place among its headers.
    const bool typed = std::any_of(res.headers.begin(), res.headers.end(),
                                   [](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), "Content-Type") == 0; });
    if (!typed) soup_message_headers_append(headers, "Content-Type", res.content_type.c_str());
    for (const auto& [k, v] : res.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

namespace gtk {

void register_schemes(App::Impl& impl) {
    WebKitWebContext* ctx = impl.context;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (std::size_t i = 0; i < impl.schemes.size(); ++i) {
        const std::string& name = impl.schemes[i].first;
        auto* entry = new std::pair<App::Impl*, std::size_t>(&impl, i);
        webkit_web_context_register_uri_scheme(
            ctx, name.c_str(), on_scheme_request, entry,
            [](gpointer p) { delete static_cast<std::pair<App::Impl*, std::size_t>*>(p); });
        // Secure, so pages on it have a secure context; CORS-enabled, so a page of it (and an
        // opaque-origin frame loading from it) may fetch its scripts and fonts.
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
}

}  // namespace gtk
}  // namespace tarvo::appshell
