// A second window for end-to-end tests that takes the keyboard focus from every other window of
// the display, so the window under test is behind as it would be for a person working elsewhere.
// Prints "focused" once it holds the focus; runs until killed.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("focused\n");
    std::fflush(stdout);
    return FALSE;
}

// Without a window manager, presenting a mapped window sets the X input focus on it.
gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_window_present(GTK_WINDOW(window));
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "focus thief");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
