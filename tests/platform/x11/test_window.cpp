// A small GTK window for the X11 tests: one text field whose text the tests
// select, copy and paste into. The first argument is the text ("\n" in it
// for a line break), the second the layout:
//   entry        (the default) one entry
//   paragraphs   a text view that shows itself to AT-SPI as a document with
//                one object per line, as word processors do
//   embedded     the same with a button inside the first line's text,
//                which AT-SPI shows as U+FFFC
//   terminal     one entry that shows itself to AT-SPI as a terminal
// Driven by lines on standard input:
//   select START END   selects characters START..END and focuses the field
//   text               answers "text <the field's text>", a line break as "\n"
//   clip TEXT          puts TEXT on the clipboard as this application
//   keys               answers "keys <name>:<state> ..." for every key press seen so far, then forgets them
//   quit
// It prints "ready" once the window is mapped and has the focus.

#include <gdk/gdkx.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

// The paragraphs layout: the document accessible of a text view lists one
// accessible per line of the buffer, each with the text of its line and the
// part of the buffer's selection that falls in it; the line that holds the
// cursor is the focused one. The view itself copies and pastes across lines
// as usual, so a selection over two lines is two objects' selections.
struct Paragraph {
    AtkObject parent;
    GtkTextView* view;
    int line;
};
struct ParagraphClass {
    AtkObjectClass parent_class;
};
void paragraph_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(Paragraph, paragraph, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, paragraph_text_init))

GtkTextBuffer* buffer_of(AtkText* text) { return gtk_text_view_get_buffer(reinterpret_cast<Paragraph*>(text)->view); }

// The line's bounds in the buffer, its line break left out.
void line_bounds(AtkText* text, GtkTextIter* start, GtkTextIter* end) {
    GtkTextBuffer* buffer = buffer_of(text);
    gtk_text_buffer_get_iter_at_line(buffer, start, reinterpret_cast<Paragraph*>(text)->line);
    *end = *start;
    if (!gtk_text_iter_ends_line(end)) gtk_text_iter_forward_to_line_end(end);
}

gchar* paragraph_get_text(AtkText* text, gint start_offset, gint end_offset) {
    GtkTextIter start, end;
    line_bounds(text, &start, &end);
    const gint length = gtk_text_iter_get_line_offset(&end);
    if (end_offset < 0 || end_offset > length) end_offset = length;
    start_offset = CLAMP(start_offset, 0, end_offset);
    GtkTextIter from = start, to = start;
    gtk_text_iter_set_line_offset(&from, start_offset);
    gtk_text_iter_set_line_offset(&to, end_offset);
    // A slice: a child held in the text stands there as U+FFFC, as in the
    // hypertext of a browser.
    return gtk_text_buffer_get_slice(buffer_of(text), &from, &to, FALSE);
}

gint paragraph_get_character_count(AtkText* text) {
    GtkTextIter start, end;
    line_bounds(text, &start, &end);
    return gtk_text_iter_get_line_offset(&end);
}

// The part of the buffer's selection within the line, in line offsets.
bool line_selection(AtkText* text, gint* start_offset, gint* end_offset) {
    GtkTextIter sel_start, sel_end, start, end;
    if (!gtk_text_buffer_get_selection_bounds(buffer_of(text), &sel_start, &sel_end)) return false;
    line_bounds(text, &start, &end);
    if (gtk_text_iter_compare(&sel_end, &start) <= 0 || gtk_text_iter_compare(&sel_start, &end) >= 0) return false;
    if (gtk_text_iter_compare(&sel_start, &start) < 0) sel_start = start;
    if (gtk_text_iter_compare(&sel_end, &end) > 0) sel_end = end;
    *start_offset = gtk_text_iter_get_line_offset(&sel_start);
    *end_offset = gtk_text_iter_get_line_offset(&sel_end);
    return *end_offset > *start_offset;
}

gint paragraph_get_n_selections(AtkText* text) {
    gint start, end;
    return line_selection(text, &start, &end) ? 1 : 0;
}

gchar* paragraph_get_selection(AtkText* text, gint n, gint* start_offset, gint* end_offset) {
    *start_offset = *end_offset = 0;
    if (n != 0 || !line_selection(text, start_offset, end_offset)) return nullptr;
    return paragraph_get_text(text, *start_offset, *end_offset);
}

gint paragraph_get_caret_offset(AtkText* text) {
    GtkTextBuffer* buffer = buffer_of(text);
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
    return gtk_text_iter_get_line(&cursor) == reinterpret_cast<Paragraph*>(text)->line
               ? gtk_text_iter_get_line_offset(&cursor)
               : -1;
}

void paragraph_text_init(AtkTextIface* iface) {
    iface->get_text = paragraph_get_text;
    iface->get_character_count = paragraph_get_character_count;
    iface->get_n_selections = paragraph_get_n_selections;
    iface->get_selection = paragraph_get_selection;
    iface->get_caret_offset = paragraph_get_caret_offset;
}

AtkStateSet* paragraph_ref_state_set(AtkObject* object) {
    AtkStateSet* states = ATK_OBJECT_CLASS(paragraph_parent_class)->ref_state_set(object);
    auto* paragraph = reinterpret_cast<Paragraph*>(object);
    for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_EDITABLE, ATK_STATE_FOCUSABLE,
                               ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_MULTI_LINE})
        atk_state_set_add_state(states, state);
    if (gtk_widget_has_focus(GTK_WIDGET(paragraph->view)) && paragraph_get_caret_offset(ATK_TEXT(object)) >= 0)
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    return states;
}

void paragraph_class_init(ParagraphClass* klass) { ATK_OBJECT_CLASS(klass)->ref_state_set = paragraph_ref_state_set; }
void paragraph_init(Paragraph*) {}

// GTK wants the view's accessible to be a text view accessible; its own text
// is made empty, as a word processor's document holds no text of its own.
struct Document {
    GtkTextViewAccessible parent;
    GPtrArray* paragraphs;
};
struct DocumentClass {
    GtkTextViewAccessibleClass parent_class;
};
void document_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(Document, document, GTK_TYPE_TEXT_VIEW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, document_text_init))

gchar* document_get_text(AtkText*, gint, gint) { return g_strdup(""); }
gint document_get_character_count(AtkText*) { return 0; }
gint document_get_n_selections(AtkText*) { return 0; }
gchar* document_get_selection(AtkText*, gint, gint* start_offset, gint* end_offset) {
    *start_offset = *end_offset = 0;
    return nullptr;
}
void document_text_init(AtkTextIface* iface) {
    iface->get_text = document_get_text;
    iface->get_character_count = document_get_character_count;
    iface->get_n_selections = document_get_n_selections;
    iface->get_selection = document_get_selection;
}

GtkTextView* view_of(AtkObject* document) { return GTK_TEXT_VIEW(gtk_accessible_get_widget(GTK_ACCESSIBLE(document))); }

gint document_get_n_children(AtkObject* document) {
    GtkTextView* view = view_of(document);
    return view ? gtk_text_buffer_get_line_count(gtk_text_view_get_buffer(view)) : 0;
}

AtkObject* document_ref_child(AtkObject* object, gint i) {
    auto* document = reinterpret_cast<Document*>(object);
    GtkTextView* view = view_of(object);
    if (!view || i < 0 || i >= document_get_n_children(object)) return nullptr;
    // Made once per line and kept, so that a line stays one object.
    while (static_cast<gint>(document->paragraphs->len) <= i) {
        auto* paragraph = static_cast<Paragraph*>(g_object_new(paragraph_get_type(), nullptr));
        paragraph->view = view;
        paragraph->line = static_cast<gint>(document->paragraphs->len);
        atk_object_set_role(ATK_OBJECT(paragraph), ATK_ROLE_PARAGRAPH);
        atk_object_set_parent(ATK_OBJECT(paragraph), object);
        g_ptr_array_add(document->paragraphs, paragraph);
    }
    return ATK_OBJECT(g_object_ref(g_ptr_array_index(document->paragraphs, i)));
}

void document_initialize(AtkObject* object, gpointer data) {
    ATK_OBJECT_CLASS(document_parent_class)->initialize(object, data);
    atk_object_set_role(object, ATK_ROLE_DOCUMENT_TEXT);
}

void document_finalize(GObject* object) {
    g_ptr_array_unref(reinterpret_cast<Document*>(object)->paragraphs);
    G_OBJECT_CLASS(document_parent_class)->finalize(object);
}

void document_class_init(DocumentClass* klass) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = document_get_n_children;
    atk->ref_child = document_ref_child;
    atk->initialize = document_initialize;
    G_OBJECT_CLASS(klass)->finalize = document_finalize;
}
void document_init(Document* document) { document->paragraphs = g_ptr_array_new_with_free_func(g_object_unref); }

struct DocumentView {
    GtkTextView parent;
};
struct DocumentViewClass {
    GtkTextViewClass parent_class;
};
G_DEFINE_TYPE(DocumentView, document_view, GTK_TYPE_TEXT_VIEW)
void document_view_class_init(DocumentViewClass* klass) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), document_get_type());
}
void document_view_init(DocumentView*) {}

GtkWidget* entry = nullptr;  // the text field of any layout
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
    const guint mask =
        event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK);
    keys_seen += std::string(" ") + gdk_keyval_name(event->keyval) + ":" + std::to_string(mask);
    return FALSE;
}

// Line breaks travel as "\n" on the one-line protocol.
std::string unescaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void select_region(int start, int end) {
    gtk_widget_grab_focus(entry);
    if (GTK_IS_ENTRY(entry)) {
        gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
        return;
    }
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry));
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
    gtk_text_buffer_get_iter_at_offset(buffer, &to, end);
    // The cursor ends where the selection ends, as after a drag.
    gtk_text_buffer_select_range(buffer, &to, &from);
}

std::string field_text() {
    if (GTK_IS_ENTRY(entry)) return gtk_entry_get_text(GTK_ENTRY(entry));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out(text);
    g_free(text);
    return out;
}

void handle(const std::string& line) {
    if (line.rfind("select ", 0) == 0) {
        int start = 0, end = 0;
        std::sscanf(line.c_str() + 7, "%d %d", &start, &end);
        select_region(start, end);
        say("ok");
    } else if (line == "text") {
        say("text " + escaped(field_text()));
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
    const std::string initial = unescaped(argc > 1 ? argv[1] : "hello world");
    const std::string layout = argc > 2 ? argv[2] : "entry";
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    if (layout == "entry" || layout == "terminal") {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), initial.c_str());
        if (layout == "terminal") atk_object_set_role(gtk_widget_get_accessible(entry), ATK_ROLE_TERMINAL);
    } else if (layout == "paragraphs" || layout == "embedded") {
        entry = GTK_WIDGET(g_object_new(document_view_get_type(), nullptr));
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry));
        gtk_text_buffer_set_text(buffer, initial.c_str(), -1);
        if (layout == "embedded") {
            // A button after the first word, held in the text as a child.
            GtkTextIter at;
            gtk_text_buffer_get_iter_at_offset(buffer, &at, static_cast<gint>(initial.find(' ')));
            GtkTextChildAnchor* anchor = gtk_text_buffer_create_child_anchor(buffer, &at);
            GtkWidget* button = gtk_button_new_with_label("x");
            gtk_text_view_add_child_at_anchor(GTK_TEXT_VIEW(entry), button, anchor);
        }
    } else {
        std::fprintf(stderr, "unknown layout %s\n", layout.c_str());
        return 2;
    }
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
