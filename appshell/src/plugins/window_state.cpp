// Window size, position, maximized and full-screen state kept across runs.
#include <gtk/gtk.h>

#include <fstream>

#include "appshell/plugins.hpp"
#include "os/own_files.hpp"

namespace tarvo::appshell {
namespace {

// Keeps window geometry in one JSON object whose keys are window labels. The plugin restores a
// window's entry when it is created and saves all the app's windows on closing. Each save reads
// the file first and changes just the fields its flags select, so entries of windows that are not
// open survive. Restoring goes by the store's own flags, while saving goes by those the caller
// passes.
constexpr std::size_t kMaxStateFile = 64 * 1024;

// A file that cannot be read, or does not hold a JSON object, counts as empty state, so callers
// need no error path for a first run.
Json read_state_file(const std::filesystem::path& file) {
    auto read = os::read_own_file(file, kMaxStateFile);
    if (read.status != os::OwnFileStatus::ok) return Json::object();
    // With exceptions turned off, malformed text gives a discarded value. That is not an object,
    // so the next line replaces it with an empty one.
    Json parsed = Json::parse(read.bytes, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
}

// Writes a sibling file and renames it over the target, so a write that fails part way leaves the
// previous state in place. The sibling shares the directory because a rename cannot cross file
// systems.
std::expected<void, std::string> write_state_file(const std::filesystem::path& file, const Json& state) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
    auto tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << state.dump();
        // Flushing before the test brings out errors such as a full disk, which could otherwise
        // appear only when the stream closes, after the last check.
        out.flush();
        if (!out) return std::unexpected("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, file, ec);
    if (ec) return std::unexpected("cannot replace " + file.string() + ": " + ec.message());
    return {};
}

// The fallback also covers values of another type: a width of 640.5 or "640" is treated like a
// missing one.
int int_of(const Json& o, const char* key, int fallback) {
    return o.contains(key) && o[key].is_number_integer() ? o[key].get<int>() : fallback;
}

class WindowStatePlugin : public Plugin {
public:
    explicit WindowStatePlugin(std::shared_ptr<WindowStateStore> store) : store_(std::move(store)) {}
    std::string name() const override { return "window-state"; }
    bool handle(App&, std::string_view, Invocation&) override { return false; }
    void window_created(App& app, const WindowRef& w) override { store_->restore(app, w.label); }
    // This hook returns nothing, so the error of a failed save is dropped here.
    void closing(App& app, const std::string&) override { (void)store_->save(app, store_->flags()); }

private:
    std::shared_ptr<WindowStateStore> store_;
};

}  // namespace

void WindowStateStore::restore(App& app, const std::string& label) const {
    auto* window = GTK_WINDOW(app.native_window(label));
    if (window == nullptr) return;
    Json all = read_state_file(file_);
    if (!all.contains(label) || !all[label].is_object()) return;
    const Json& s = all[label];
    if (flags_ & kSize) {
        // The window's current minimum wins over a smaller saved value: a saved width of 300 with
        // a minimum of 400 gives 400. A missing value reads as 0, and a size is applied only if
        // both results are above 0.
        auto [min_w, min_h] = app.window_min_size(label);
        int width = std::max(int_of(s, "width", 0), min_w);
        int height = std::max(int_of(s, "height", 0), min_h);
        if (width > 0 && height > 0) gtk_window_set_default_size(window, width, height);
    }
    // Presence is tested rather than value, because 0 and negative coordinates are valid
    // positions.
    if ((flags_ & kPosition) && s.contains("x") && s.contains("y")) {
        gtk_window_move(window, int_of(s, "x", 0), int_of(s, "y", 0));
    }
    if ((flags_ & kMaximized) && s.value("maximized", false)) gtk_window_maximize(window);
    if ((flags_ & kFullscreen) && s.value("fullscreen", false)) gtk_window_fullscreen(window);
}

std::expected<void, std::string> WindowStateStore::save(App& app, unsigned flags) const {
    Json all = read_state_file(file_);
    for (const auto& label : app.window_labels()) {
        auto* window = GTK_WINDOW(app.native_window(label));
        if (window == nullptr) continue;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // A window that is not yet realized has no GdkWindow. It is then taken as neither
        // maximized nor full-screen.
        GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
        bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        bool fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        // Starting from the saved entry keeps the fields this save skips. A window last saved at
        // 800 by 600 and then closed maximized keeps 800 and 600 beside maximized = true, so its
        // normal size is not lost.
        Json entry = all.contains(label) && all[label].is_object() ? all[label] : Json::object();
        // The size and position of a maximized or full-screen window are not its own.
        if ((flags & kSize) && !maximized && !fullscreen) {
            int w = 0, h = 0;
            gtk_window_get_size(window, &w, &h);
            entry["width"] = w;
            entry["height"] = h;
        }
        if ((flags & kPosition) && !maximized && !fullscreen) {
            int x = 0, y = 0;
            gtk_window_get_position(window, &x, &y);
            entry["x"] = x;
            entry["y"] = y;
        }
        if (flags & kMaximized) entry["maximized"] = maximized;
        if (flags & kFullscreen) entry["fullscreen"] = fullscreen;
        all[label] = entry;
    }
    return write_state_file(file_, all);
}

std::unique_ptr<Plugin> make_window_state_plugin(std::shared_ptr<WindowStateStore> store) {
    return std::make_unique<WindowStatePlugin>(std::move(store));
}

}  // namespace tarvo::appshell
