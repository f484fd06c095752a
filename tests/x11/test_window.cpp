// A small GTK window for the X11 tests: one entry whose text the tests
// select, copy and paste into. Driven by lines on standard input:
//   select START END   selects characters START..END and focuses the entry
//   text               answers "text <the entry's text>"
//   clip TEXT          puts TEXT on the clipboard as this application
//   keys               answers "keys <name>:<state> ..." for every key press seen so far, then forgets them
//   quit
// It prints "ready" once the window is mapped and has the focus.

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* entry = nullptr;
GtkWidget* window = nullptr;
std::string keys_seen;
bool announced = false;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

gboolean announce_when_focused(gpointer) {
    if (announced) return G_SOURCE_REMOVE;
    if (gtk_window_is_active(GTK_WINDOW(window)) && gtk_widget_has_focus(entry)) {
        announced = true;
        say("ready");
        return G_SOURCE_REMOVE;
    }
    gtk_window_present(GTK_WINDOW(window));
    return G_SOURCE_CONTINUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const guint mask = event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK |
                                       GDK_MOD4_MASK);
    keys_seen += std::string(" ") + gdk_keyval_name(event->keyval) + ":" + std::to_string(mask);
    return FALSE;
}

void handle(const std::string& line) {
    if (line.rfind("select ", 0) == 0) {
        int start = 0, end = 0;
        std::sscanf(line.c_str() + 7, "%d %d", &start, &end);
        gtk_widget_grab_focus(entry);
        gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
        say("ok");
    } else if (line == "text") {
        say(std::string("text ") + gtk_entry_get_text(GTK_ENTRY(entry)));
    } else if (line.rfind("clip ", 0) == 0) {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), line.c_str() + 5, -1);
        say("ok");
    } else if (line == "keys") {
        say("keys" + keys_seen);
        keys_seen.clear();
    } else if (line == "quit") {
        gtk_main_quit();
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        gtk_main_quit();
        return FALSE;
    }
    gchar* text = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL || !text) {
        gtk_main_quit();
        return FALSE;
    }
    std::string line(text);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    handle(line);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("lumeran-test-window");
    gtk_init(&argc, &argv);
    const char* initial = argc > 1 ? argv[1] : "hello world";
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), initial);
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
    g_timeout_add(50, announce_when_focused, nullptr);
    gtk_main();
    return 0;
}
