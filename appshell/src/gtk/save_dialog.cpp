/*
 * Asks the user where to save a file with a modal GTK chooser and returns the choice as a URI, not
 * a plain path. An empty result means that nothing was chosen. The extensions only filter what the
 * chooser lists; none is appended to the name the user types.
 */
#include "appshell/save_dialog.hpp"

#include <gtk/gtk.h>

namespace tarvo::appshell {
namespace {

// GTK's patterns are case-sensitive: "png" becomes "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        // Characters without case, such as digits, stand for themselves: "mp3" becomes
        // "*.[mM][pP]3".
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

}  // namespace

std::optional<std::string> show_save_dialog(App& app, std::string_view owner_label,
                                            const SaveDialogOptions& options) {
    auto* owner = static_cast<GtkWidget*>(app.native_window(owner_label));
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title.c_str(), owner != nullptr ? GTK_WINDOW(owner) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_name.c_str());
    for (const auto& ext : options.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter

    std::optional<std::string> chosen;
    // This blocks in a nested main loop, so other main-thread work can run before it returns.
    // Cancelling or closing the dialog leaves `chosen` empty.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The URI is a newly allocated string, so it is copied and then freed here.
        if (gchar* uri = gtk_file_chooser_get_uri(chooser)) {
            chosen = uri;
            g_free(uri);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace tarvo::appshell
