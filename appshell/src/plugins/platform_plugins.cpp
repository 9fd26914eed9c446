// Platform plugins over GTK, GIO and libnotify.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>

#include "appshell/plugins.hpp"

namespace tarvo::appshell {
namespace {

using Handler = std::function<void(App&, Invocation&)>;

// A plugin made of a table of commands.
class TablePlugin : public Plugin {
public:
    // `on_start` may be left out, in which case start() does nothing.
    TablePlugin(std::string name, std::map<std::string, Handler, std::less<>> commands,
                std::function<void(App&)> on_start = {})
        : name_(std::move(name)), commands_(std::move(commands)), on_start_(std::move(on_start)) {}
    std::string name() const override { return name_; }
    void start(App& app) override {
        if (on_start_) on_start_(app);
    }
    // Returns false for a command that is not in the table, leaving the call unanswered. True
    // means that a handler ran, even if it rejected the call.
    bool handle(App& app, std::string_view command, Invocation& call) override {
        auto it = commands_.find(command);
        if (it == commands_.end()) return false;
        it->second(app, call);
        return true;
    }

private:
    std::string name_;
    // The transparent std::less<> lets handle() look up a string_view without building a
    // std::string.
    std::map<std::string, Handler, std::less<>> commands_;
    std::function<void(App&)> on_start_;
};

// Makes a handler that gives the same reply to each call. The value is fixed when the plugin is
// built, and the handler keeps it, so repeated calls get it again.
Handler answer(Json value) {
    return [value = std::move(value)](App&, Invocation& call) { call.respond.resolve(value); };
}

// Returns nothing when the arguments are not an object, the key is absent or its value is not a
// string. The order of the checks matters, because reading a missing key from a const Json object
// is not allowed.
std::optional<std::string> text_arg(const Invocation& call, const char* key) {
    if (!call.args.is_object() || !call.args.contains(key) || !call.args[key].is_string()) return std::nullopt;
    return call.args[key].get<std::string>();
}

// The command acts on the window the call came from. The result can be null, which callers must
// check.
GtkWindow* gtk_window_of(App& app, const Invocation& call) {
    return GTK_WINDOW(app.native_window(call.window.label));
}

Json size_json(int w, int h) { return Json{{"width", w}, {"height", h}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// GDK reports geometry in application pixels, so size and position are multiplied by the scale:
// 1920x1080 at scale 2 is reported as 3840x2160. A null monitor gives JSON null, so callers can
// pass on GDK's answer unchecked.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle geo{};
    gdk_monitor_get_geometry(monitor, &geo);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may know no model, and the name is then null rather than an empty text.
    return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
                {"size", size_json(geo.width * scale, geo.height * scale)},
                {"position", position_json(geo.x * scale, geo.y * scale)},
                {"scaleFactor", scale}};
}

}  // namespace

bool url_matches(const std::vector<std::string>& patterns, const std::string& url) {
    for (const auto& p : patterns) {
        if (!p.empty() && p.back() == '*') {
            if (url.starts_with(std::string_view(p).substr(0, p.size() - 1))) return true;
        } else if (p == url) {
            return true;
        }
    }
    return false;
}

// Hands the address to the desktop's default handler for its scheme. Success means that the launch
// was accepted, not that the address was loaded.
std::expected<void, std::string> open_with_system(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The message belongs to the error, so it is copied before the error is freed.
        std::string text = error != nullptr ? error->message : "the address could not be opened";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

namespace {

// Drops one reference when a GRef goes out of scope. unique_ptr skips the deleter for a null
// pointer, so a failed GLib call can be stored in a GRef directly.
template <typename T>
struct GFree {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GRef = std::unique_ptr<T, GFree<T>>;

// Takes over the error: it is freed here and must not be used by the caller afterwards. The
// fallback serves calls that failed without setting one.
std::string error_text(GError* error, std::string_view fallback) {
    std::string text = error != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return text;
}

// How long a file manager has to answer ShowItems; one started by D-Bus activation needs a while.
constexpr int kFileManagerTimeoutMs = 10'000;

// Asks the session's file manager to show these entries selected in their folders.
std::expected<void, std::string> show_items(const std::string& path) {
    GError* error = nullptr;
    // The session connection is shared within the process, so the GRef gives back only this
    // reference and does not close it.
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return std::unexpected(error_text(error, "there is no session bus"));
    // g_filename_to_uri accepts absolute paths only. A relative path ends here with an error,
    // which reveal_in_folder answers by opening the parent folder instead.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected(error_text(error, "the path cannot be named as a file address"));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    // The builder copies the string, so `uri` can be freed at once.
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    // The call blocks its thread until the reply or the timeout. It consumes the floating
    // parameters, and the "as" part of the format consumes the builder, so neither is released
    // here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
        nullptr, &error);
    // A null reply covers a missing service, an error it returned and the timeout alike. The
    // content of a good reply is not used.
    if (reply == nullptr) return std::unexpected(error_text(error, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
}

const std::string kChanged = "the path changed while it was being opened";

// Launches the default application of `content_type` with the one file `path`; `still`, when
// given, is asked last, right before the launch, and stops it by answering false.
std::expected<void, std::string> launch_for_type(const std::string& content_type, const std::string& path,
                                                 const std::function<bool()>& still = {}) {
    // FALSE means that the application need not support URIs, since a local file is being opened.
    GRef<GAppInfo> app(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
    // The message names the type as the desktop describes it to users, or by its raw content type
    // if there is no description.
    if (!app) {
        gchar* description = g_content_type_get_description(content_type.c_str());
        std::string kind = description != nullptr ? description : content_type;
        g_free(description);
        return std::unexpected("no application is set to open " + kind);
    }
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    // A one-element list on the stack is enough, as the launch only reads it. `file` keeps
    // ownership and must outlive the call.
    GList files{.data = file.get(), .next = nullptr, .prev = nullptr};
    // The check comes after the application lookup and the file setup, so little time passes
    // between its answer and the launch.
    if (still && !still()) return std::unexpected(kChanged);
    GError* error = nullptr;
    if (!g_app_info_launch(app.get(), &files, nullptr, &error))
        return std::unexpected(error_text(error, "the application could not be started"));
    return {};
}

constexpr const char* kFolderType = "inode/directory";

// The folder that holds `path` ("/" for an entry at the root).
std::string parent_of(const std::string& path) {
    // "/home/a/b.txt" gives "/home/a", "/b.txt" gives "/", and a bare "b.txt" gives the current
    // folder ".". A trailing slash is not stripped: "/a/b/" gives "/a/b".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether `path`, looked at without following links, is still the entry that was checked.
bool still_checked(const CheckedEntry& entry) {
    struct stat now {};
    // lstat describes a symbolic link itself, so a link put in place of the entry shows its own
    // inode and fails the comparison below. A path that can no longer be examined counts as
    // changed.
    if (::lstat(entry.path.c_str(), &now) != 0) return false;
    if (now.st_dev != entry.device || now.st_ino != entry.inode) return false;
    // The kind must match too. Anything other than a directory or a regular file, such as a socket
    // or a pipe, is refused.
    return entry.directory ? S_ISDIR(now.st_mode) : S_ISREG(now.st_mode);
}

}  // namespace

std::expected<void, std::string> reveal_in_folder(const std::string& path) {
    // The reason for a failure is dropped, because the fallback below gives its own result.
    if (show_items(path)) return {};
    // Without a file manager on the bus, the folder opens with whatever shows folders; the
    // entry itself is never handed to an application.
    return launch_for_type(kFolderType, parent_of(path));
}

// A folder is shown by the file manager if one answers, otherwise by the default folder
// application; a file goes straight to the application for its recorded type. Either way the entry
// is compared with its recorded identity before it is handed over.
std::expected<void, std::string> open_with_default(const CheckedEntry& entry) {
    // Capturing by reference is fine because `still` is used only during this call.
    auto still = [&entry] { return still_checked(entry); };
    if (entry.directory) {
        if (!still()) return std::unexpected(kChanged);
        if (show_items(entry.path)) return {};
        // The entry is checked a second time here, since show_items may have waited up to ten
        // seconds before failing.
        return launch_for_type(kFolderType, entry.path, still);
    }
    // The handler comes from the type found when the file was checked, never from what the path
    // names now, and it is launched only if the path still names that file.
    return launch_for_type(entry.content_type, entry.path, still);
}

// Each command here has a constant reply, with the texts taken from `info` when the plugin is
// made. The two listener commands resolve with null and register nothing.
std::unique_ptr<Plugin> make_app_plugin(AppInfo info) {
    return std::make_unique<TablePlugin>(
        "app", std::map<std::string, Handler, std::less<>>{
                   {"version", answer(info.version)},
                   {"name", answer(info.name)},
                   {"identifier", answer(info.identifier)},
                   {"bundle_type", answer(nullptr)},
                   {"shell_version", answer(info.shell_version)},
                   {"supports_multiple_windows", answer(true)},
                   {"register_listener", answer(nullptr)},
                   {"remove_listener", answer(nullptr)},
               });
}

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<TablePlugin>(
        "process", std::map<std::string, Handler, std::less<>>{
                       {"exit",
                        [](App& app, Invocation& call) {
                            // A missing code, or one that is not an integer, such as "3" or 1.5,
                            // leaves the exit code at 0.
                            int code = 0;
                            if (call.args.is_object() && call.args.contains("code") &&
                                call.args["code"].is_number_integer()) {
                                code = call.args["code"].get<int>();
                            }
                            // The page gets its answer before the exit is requested, while there
                            // is still an App to deliver it.
                            call.respond.resolve(nullptr);
                            app.exit(code);
                        }},
                       {"restart",
                        [](App& app, Invocation& call) {
                            // Unlike exit, the answer waits for the outcome, because a restart can
                            // be refused and the page must then hear why.
                            auto restarting = app.restart();
                            if (!restarting) {
                                call.respond.reject(restarting.error());
                                return;
                            }
                            call.respond.resolve(nullptr);
                        }},
                   });
}

std::unique_ptr<Plugin> make_clipboard_plugin() {
    return std::make_unique<TablePlugin>(
        "clipboard-manager",
        std::map<std::string, Handler, std::less<>>{
            {"read_text",
             [](App&, Invocation& call) {
                 GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                 // GTK runs the main loop while it waits for the clipboard's owner, so other
                 // events may be handled before this returns. Null covers an empty clipboard as
                 // well as content that cannot be turned into text.
                 gchar* text = gtk_clipboard_wait_for_text(clipboard);
                 if (text == nullptr) {
                     call.respond.reject("the clipboard holds no text");
                     return;
                 }
                 // The reply takes its own std::string copy, so the GTK buffer can be freed next.
                 call.respond.resolve(std::string(text));
                 g_free(text);
             }},
            {"write_text",
             [](App&, Invocation& call) {
                 auto text = text_arg(call, "text");
                 if (!text) {
                     call.respond.reject("invalid args `text` for command `write_text`: a text is required");
                     return;
                 }
                 GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                 // The length is in bytes, not characters, which is what GTK expects for UTF-8
                 // text.
                 gtk_clipboard_set_text(clipboard, text->c_str(), static_cast<gint>(text->size()));
                 // Clipboard data is normally served by the running application. Storing it asks a
                 // clipboard manager, if there is one, to keep the text after the application
                 // exits.
                 gtk_clipboard_store(clipboard);
                 call.respond.resolve(nullptr);
             }},
        });
}

// The two permission commands report a grant without asking the user. The start hook prepares
// libnotify, which has to happen before the first notification is shown.
std::unique_ptr<Plugin> make_notification_plugin(std::string app_name) {
    return std::make_unique<TablePlugin>(
        "notification",
        std::map<std::string, Handler, std::less<>>{
            {"is_permission_granted", answer(true)},
            {"request_permission", answer("granted")},
            {"notify",
             [](App&, Invocation& call) {
                 // The page sends { options: { title, body } } or the two keys at the top.
                 const Json& o = call.args.is_object() && call.args.contains("options") ? call.args["options"]
                                                                                          : call.args;
                 // Arguments that are not an object, or that lack a key, give an empty title or
                 // body instead of a rejection.
                 std::string title = o.is_object() ? o.value("title", std::string()) : std::string();
                 std::string body = o.is_object() ? o.value("body", std::string()) : std::string();
                 NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
                 GError* error = nullptr;
                 bool shown = notify_notification_show(n, &error);
                 // This drops only the local object; a notification already handed to the desktop
                 // stays on screen.
                 g_object_unref(n);
                 if (!shown) {
                     std::string text = error != nullptr ? error->message : "the notification was not shown";
                     if (error != nullptr) g_error_free(error);
                     call.respond.reject(text);
                     return;
                 }
                 call.respond.resolve(nullptr);
             }},
        },
        [app_name](App&) {
            // libnotify is initialised once per process, so a start that finds it ready keeps the
            // name already set.
            if (!notify_is_initted()) notify_init(app_name.c_str());
        });
}

// Addresses reach the launcher in two ways: the page's open_url command and, if enabled, link
// clicks. The two apply different rules about which addresses may go out.
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options) {
    // The command handler, the start hook and the click callback share one set of options, which
    // lives as long as any of them.
    auto opts = std::make_shared<OpenerOptions>(std::move(options));
    // A launcher supplied by the caller replaces the system one for both the command and link
    // clicks.
    if (!opts->launcher) opts->launcher = open_with_system;
    return std::make_unique<TablePlugin>(
        "opener",
        std::map<std::string, Handler, std::less<>>{
            {"open_url",
             [opts](App&, Invocation& call) {
                 auto url = text_arg(call, "url");
                 if (!url) {
                     call.respond.reject("invalid args `url` for command `open_url`: a text is required");
                     return;
                 }
                 // When a scope check is set it decides alone, and allowed_urls is not consulted.
                 // Without one the address must match that list, so an empty list refuses
                 // everything.
                 if (opts->scope_check) {
                     if (auto ok = opts->scope_check(call.window.label, *url); !ok) {
                         call.respond.reject(ok.error());
                         return;
                     }
                 } else if (!url_matches(opts->allowed_urls, *url)) {
                     call.respond.reject("Not allowed to open url " + *url);
                     return;
                 }
                 // The command resolves only once the launcher has reported success; a failure
                 // goes to the page as its error text.
                 if (auto opened = opts->launcher(*url); !opened) {
                     call.respond.reject(opened.error());
                     return;
                 }
                 call.respond.resolve(nullptr);
             }},
        },
        [opts](App& app) {
            if (!opts->link_click_handling) return;
            // Returning false leaves the click unhandled here, and true claims it. A plain left
            // click on an https link gives false, while the same click with Ctrl held launches the
            // address and gives true.
            app.on_link_click([opts](const LinkClick& click) {
                // Button 0 is a click without a mouse (keyboard or script), which activates the link too.
                if (click.button > 1 || click.meta || click.alt) return false;
                // Only clicks that ask for another window are taken: a link that targets a new
                // window, or Ctrl or Shift held down.
                if (!click.new_window && !click.ctrl && !click.shift) return false;
                // Clicks are limited to these prefixes and do not go through scope_check or
                // allowed_urls.
                static const std::vector<std::string> schemes = {"http://*", "https://*", "mailto:*", "tel:*"};
                if (!url_matches(schemes, click.url)) return false;
                (void)opts->launcher(click.url);
                // The click stays claimed even if the launcher failed, as its result is discarded
                // above.
                return true;
            });
        });
}

std::unique_ptr<Plugin> make_window_plugin() {
    // Wraps a function that reads a window into a handler that finds the calling window first.
    // `read` therefore never sees a null window, and its return value becomes the reply.
    auto query = [](std::function<Json(GtkWindow*)> read) -> Handler {
        return [read = std::move(read)](App& app, Invocation& call) {
            GtkWindow* window = gtk_window_of(app, call);
            if (window == nullptr) {
                call.respond.reject("window not found");
                return;
            }
            call.respond.resolve(read(window));
        };
    };
    auto state_flag = [query](GdkWindowState flag) {
        return query([flag](GtkWindow* w) {
            // The GdkWindow exists only once the widget is realized. Before that each state flag
            // reads as false.
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            return Json(gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0);
        });
    };
    // GTK works in application pixels. The size and position commands multiply by this factor to
    // answer in device pixels.
    auto scale = [](GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); };
    return std::make_unique<TablePlugin>(
        "window",
        std::map<std::string, Handler, std::less<>>{
            {"title", query([](GtkWindow* w) {
                 const char* t = gtk_window_get_title(w);
                 // GTK returns null for a window whose title was never set, and the page gets an
                 // empty text instead.
                 return Json(t != nullptr ? t : "");
             })},
            {"is_focused", query([](GtkWindow* w) { return Json(gtk_window_is_active(w) == TRUE); })},
            {"is_visible", query([](GtkWindow* w) { return Json(gtk_widget_get_visible(GTK_WIDGET(w)) == TRUE); })},
            {"is_resizable", query([](GtkWindow* w) { return Json(gtk_window_get_resizable(w) == TRUE); })},
            {"is_decorated", query([](GtkWindow* w) { return Json(gtk_window_get_decorated(w) == TRUE); })},
            {"is_closable", query([](GtkWindow* w) { return Json(gtk_window_get_deletable(w) == TRUE); })},
            {"is_maximizable", query([](GtkWindow* w) { return Json(gtk_window_get_resizable(w) == TRUE); })},
            {"is_minimizable", answer(true)},
            {"is_enabled", query([](GtkWindow* w) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(w)) == TRUE); })},
            {"is_always_on_top", state_flag(GDK_WINDOW_STATE_ABOVE)},
            {"is_maximized", state_flag(GDK_WINDOW_STATE_MAXIMIZED)},
            {"is_minimized", state_flag(GDK_WINDOW_STATE_ICONIFIED)},
            {"is_fullscreen", state_flag(GDK_WINDOW_STATE_FULLSCREEN)},
            {"scale_factor", query([scale](GtkWindow* w) { return Json(scale(w)); })},
            {"inner_size", query([scale](GtkWindow* w) {
                 int s = scale(w);
                 GtkAllocation a{};
                 // An allocation of 800x600 at scale 2 is answered as 1600x1200.
                 gtk_widget_get_allocation(GTK_WIDGET(w), &a);
                 return size_json(a.width * s, a.height * s);
             })},
            {"outer_size", query([scale](GtkWindow* w) {
                 int s = scale(w), width = 0, height = 0;
                 gtk_window_get_size(w, &width, &height);
                 return size_json(width * s, height * s);
             })},
            {"inner_position", query([scale](GtkWindow* w) {
                 int s = scale(w), x = 0, y = 0;
                 gtk_window_get_position(w, &x, &y);
                 return position_json(x * s, y * s);
             })},
            {"outer_position", query([scale](GtkWindow* w) {
                 int s = scale(w), x = 0, y = 0;
                 gtk_window_get_position(w, &x, &y);
                 return position_json(x * s, y * s);
             })},
            {"theme", query([](GtkWindow*) {
                 gboolean dark = FALSE;
                 // This reads the application's preference for a dark variant, so a theme that is
                 // dark by itself is still reported as "light" when the preference is off.
                 g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
                 return Json(dark ? "dark" : "light");
             })},
            {"current_monitor", query([](GtkWindow* w) {
                 GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
                 // A window that is not yet realized is on no monitor, so the reply is null.
                 return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk))
                                       : Json(nullptr);
             })},
            {"primary_monitor", query([](GtkWindow*) {
                 // GDK returns null when no monitor is set as primary, and monitor_json turns that
                 // into a null reply.
                 return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
             })},
            {"available_monitors", query([](GtkWindow*) {
                 // Starting from an explicit array makes the reply [] rather than null when there
                 // are no monitors.
                 Json list = Json::array();
                 GdkDisplay* d = gdk_display_get_default();
                 for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
                     list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
                 return list;
             })},
            {"monitor_from_point",
             [](App&, Invocation& call) {
                 double x = call.args.value("x", 0.0), y = call.args.value("y", 0.0);
                 GdkDisplay* d = gdk_display_get_default();
                 call.respond.resolve(
                     monitor_json(gdk_display_get_monitor_at_point(d, static_cast<int>(x), static_cast<int>(y))));
             }},
            {"cursor_position", query([](GtkWindow*) {
                 // Without a seat or a pointer device the coordinates stay at 0, 0 and the command
                 // still resolves.
                 GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
                 int x = 0, y = 0;
                 if (GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr)
                     gdk_device_get_position(pointer, nullptr, &x, &y);
                 return position_json(x, y);
             })},
            {"get_all_windows", [](App& app, Invocation& call) { call.respond.resolve(app.window_labels()); }},
            {"activity_name", answer(nullptr)},
            {"scene_identifier", answer(nullptr)},
            {"request_user_attention",
             [](App&, Invocation& call) {
                 // null clears the request; 1 (critical) and 2 (informational) raise it.
                 const Json& v = call.args.is_object() && call.args.contains("value") ? call.args["value"] : Json();
                 // The window is looked up here rather than through query() because the handler
                 // also needs the call's arguments. A missing window is not an error: the command
                 // resolves without doing anything.
                 GtkWindow* w = GTK_WINDOW(call.window.app->native_window(call.window.label));
                 if (w != nullptr) gtk_window_set_urgency_hint(w, v.is_null() ? FALSE : TRUE);
                 call.respond.resolve(nullptr);
             }},
            {"internal_toggle_maximize", query([](GtkWindow* w) {
                 // A window that is not realized counts as not maximized, so the toggle maximizes
                 // it. The window manager applies the change later, so an is_maximized query sent
                 // right afterwards may still give the old state.
                 GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
                 if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0)
                     gtk_window_unmaximize(w);
                 else
                     gtk_window_maximize(w);
                 return Json(nullptr);
             })},
        });
}

// Commands that read a web view share the wrapper below, which rejects the call when the calling
// window has none.
std::unique_ptr<Plugin> make_webview_plugin() {
    auto view_query = [](std::function<Json(GtkWidget*)> read) -> Handler {
        return [read = std::move(read)](App& app, Invocation& call) {
            auto* view = static_cast<GtkWidget*>(app.native_webview(call.window.label));
            if (view == nullptr) {
                call.respond.reject("webview not found");
                return;
            }
            call.respond.resolve(read(view));
        };
    };
    return std::make_unique<TablePlugin>(
        "webview",
        std::map<std::string, Handler, std::less<>>{
            {"get_all_webviews",
             [](App& app, Invocation& call) {
                 // Each window is listed with one web view under the window's own label, so both
                 // fields hold the same text.
                 Json list = Json::array();
                 for (const auto& label : app.window_labels())
                     list.push_back(Json{{"label", label}, {"windowLabel", label}});
                 call.respond.resolve(list);
             }},
            {"webview_position", view_query([](GtkWidget* v) {
                 GtkAllocation a{};
                 gtk_widget_get_allocation(v, &a);
                 return position_json(a.x, a.y);
             })},
            {"webview_size", view_query([](GtkWidget* v) {
                 // As with the window's inner size, the allocation is scaled to device pixels:
                 // 400x300 at scale 2 gives 800x600.
                 int s = gtk_widget_get_scale_factor(v);
                 GtkAllocation a{};
                 gtk_widget_get_allocation(v, &a);
                 return size_json(a.width * s, a.height * s);
             })},
            {"internal_toggle_devtools",
             [](App&, Invocation& call) {
                 // Developer tools open only through the client's own command.
                 call.respond.reject("developer tools open only through toggle_devtools");
             }},
        });
}

}  // namespace tarvo::appshell
