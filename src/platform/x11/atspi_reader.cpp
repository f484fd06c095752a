#include "platform/x11/atspi_reader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace lumeran::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    GError* error = nullptr;
    ~ErrorFree() {
        if (error) g_error_free(error);
    }
    GError** out() {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// What one read may spend: its time bound and a cap on the accessibles it
// visits, so that a huge or endless tree ends the read instead of the caller
// giving up on it.
struct Budget {
    Clock::time_point deadline;
    int nodes_left;
    bool spent() const { return nodes_left <= 0 || Clock::now() >= deadline; }
};
constexpr int WALK_NODE_LIMIT = 5000;

// How sure the read is of what it found.
enum class Found { text, nothing, unsure };
struct Outcome {
    Found found = Found::nothing;
    std::string text;
};

bool same_object(AtspiAccessible* a, AtspiAccessible* b) {
    if (a == b) return true;
    const AtspiObject* x = &a->parent;
    const AtspiObject* y = &b->parent;
    return x->app && y->app && x->app == y->app && x->path && y->path && std::strcmp(x->path, y->path) == 0;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

bool has_text(AtspiAccessible* accessible) {
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    return text != nullptr;
}

// Whether a text object holds a selection that is not empty; unsure when it
// does not answer.
std::optional<bool> holds_selection(AtspiAccessible* accessible) {
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return false;
    ErrorFree error;
    const gint count = atspi_text_get_n_selections(text.get(), error.out());
    if (error.failed()) return std::nullopt;
    for (gint i = 0; i < count; ++i) {
        AtspiRange* range = atspi_text_get_selection(text.get(), i, error.out());
        if (!range) return std::nullopt;
        const bool empty = range->end_offset <= range->start_offset;
        g_free(range);
        if (error.failed()) return std::nullopt;
        if (!empty) return true;
    }
    return false;
}

// The accessibles that the match rule picks under the root, in document
// order; none when the request fails.
std::optional<std::vector<GPtr<AtspiAccessible>>> matches_under(AtspiCollection* collection, AtspiMatchRule* rule) {
    ErrorFree error;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0,
                                                   TRUE, error.out());
    if (!matches) return std::nullopt;
    std::vector<GPtr<AtspiAccessible>> out;
    for (guint i = 0; i < matches->len; ++i) out.emplace_back(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
    if (error.failed()) return std::nullopt;
    return out;
}

GPtr<AtspiMatchRule> rule_of(AtspiStateType state, const char* interface) {
    GPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), state);
    GArray* interfaces = nullptr;
    if (interface) {
        interfaces = g_array_new(FALSE, FALSE, sizeof(gchar*));
        gchar* name = g_strdup(interface);
        g_array_append_val(interfaces, name);
    }
    GPtr<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                   interfaces, ATSPI_Collection_MATCH_ALL, FALSE));
    // The rule keeps copies of the names.
    if (interfaces) {
        g_free(g_array_index(interfaces, gchar*, 0));
        g_array_free(interfaces, TRUE);
    }
    return rule;
}

// The window that holds the accessible: its ancestor right below the
// application.
GPtr<AtspiAccessible> window_of(AtspiAccessible* accessible, Budget& budget) {
    GPtr<AtspiAccessible> current(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    while (!budget.spent()) {
        --budget.nodes_left;
        ErrorFree error;
        GPtr<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), error.out()));
        if (!parent || error.failed()) return nullptr;
        if (atspi_accessible_get_role(parent.get(), error.out()) == ATSPI_ROLE_APPLICATION) return current;
        if (error.failed()) return nullptr;
        current = std::move(parent);
    }
    return nullptr;
}

// What a walk through a window found: its focused accessibles that have text
// and every text object in it, both in document order.
struct WindowScan {
    std::vector<GPtr<AtspiAccessible>> focused_texts;
    std::vector<GPtr<AtspiAccessible>> texts;
    bool complete = true;
};

// Visits the shown part of the tree below the accessible, depth first. A
// hidden accessible is left out with all it holds: neither the focus nor a
// selection the user sees can be in there.
void walk(AtspiAccessible* accessible, WindowScan& scan, Budget& budget) {
    if (budget.spent()) {
        scan.complete = false;
        return;
    }
    --budget.nodes_left;
    GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    if (!states) {
        scan.complete = false;
        return;
    }
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE) &&
        !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
        return;
    if (has_text(accessible)) {
        scan.texts.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            scan.focused_texts.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
    }
    ErrorFree error;
    const gint count = atspi_accessible_get_child_count(accessible, error.out());
    if (error.failed()) {
        scan.complete = false;
        return;
    }
    for (gint i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> child(atspi_accessible_get_child_at_index(accessible, i, error.out()));
        if (!child || error.failed()) {
            scan.complete = false;
            return;
        }
        walk(child.get(), scan, budget);
        if (!scan.complete) return;
    }
}

// The focused text object's selection, when it is all that is selected in its
// window: one range, no embedded objects in it (U+FFFC stands for a child
// whose own text is not there), and no other text object of the window with
// a selection of its own (a selection across paragraphs of a document, where
// each paragraph is an object). Anything else is unsure: the caller then
// copies instead, which takes the whole selection as the application sees it.
Outcome whole_selection(AtspiAccessible* focused, const std::vector<GPtr<AtspiAccessible>>& texts_of_window) {
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(focused));
    if (!text) return {};
    ErrorFree error;
    const gint count = atspi_text_get_n_selections(text.get(), error.out());
    if (error.failed()) return {Found::unsure, {}};
    if (count <= 0) return {};
    if (count > 1) return {Found::unsure, {}};
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
    if (!range) return {Found::unsure, {}};
    const gint start = range->start_offset, end = range->end_offset;
    g_free(range);
    if (error.failed()) return {Found::unsure, {}};
    if (end <= start) return {};
    gchar* chars = atspi_text_get_text(text.get(), start, end, error.out());
    if (!chars) return {Found::unsure, {}};
    std::string out(chars);
    g_free(chars);
    if (error.failed()) return {Found::unsure, {}};
    if (out.find("\xEF\xBF\xBC") != std::string::npos) return {Found::unsure, {}};
    for (const auto& other : texts_of_window) {
        if (same_object(other.get(), focused)) continue;
        const auto selected = holds_selection(other.get());
        if (!selected || *selected) return {Found::unsure, {}};
    }
    return {Found::text, std::move(out)};
}

// Through the collection interface, which the application answers in one
// request: the deepest focused text object, then the shown text objects of
// its window. None when the application has no such interface.
std::optional<Outcome> read_by_collection(AtspiAccessible* application, Budget& budget) {
    GPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (!collection) return std::nullopt;
    auto focused = matches_under(collection.get(), rule_of(ATSPI_STATE_FOCUSED, nullptr).get());
    if (!focused) return Outcome{};
    // The deepest focused accessible is the widget itself; its window and
    // containers may carry the state too.
    AtspiAccessible* widget = nullptr;
    for (auto it = focused->rbegin(); it != focused->rend() && !widget; ++it)
        if (has_text(it->get())) widget = it->get();
    if (!widget) return Outcome{};
    GPtr<AtspiAccessible> window = window_of(widget, budget);
    if (!window) return Outcome{Found::unsure, {}};
    GPtr<AtspiCollection> window_collection(atspi_accessible_get_collection_iface(window.get()));
    if (!window_collection) return Outcome{Found::unsure, {}};
    auto texts = matches_under(window_collection.get(), rule_of(ATSPI_STATE_SHOWING, "Text").get());
    if (!texts || budget.spent()) return Outcome{Found::unsure, {}};
    return whole_selection(widget, *texts);
}

// By walking the tree, for toolkits without the collection interface (GTK 4,
// Qt): the active window first, as the focus is there.
Outcome read_by_walk(AtspiAccessible* application, Budget& budget) {
    ErrorFree error;
    const gint count = atspi_accessible_get_child_count(application, error.out());
    if (error.failed()) return {};
    std::vector<GPtr<AtspiAccessible>> windows;
    for (gint i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> window(atspi_accessible_get_child_at_index(application, i, error.out()));
        if (window && !error.failed()) windows.push_back(std::move(window));
    }
    std::stable_partition(windows.begin(), windows.end(),
                          [](const auto& window) { return has_state(window.get(), ATSPI_STATE_ACTIVE); });
    for (const auto& window : windows) {
        WindowScan scan;
        walk(window.get(), scan, budget);
        if (!scan.complete) return {Found::unsure, {}};
        if (scan.focused_texts.empty()) continue;
        return whole_selection(scan.focused_texts.back().get(), scan.texts);
    }
    return {};
}

}  // namespace

bool atspi_reader_init() { return atspi_init() >= 0; }

std::optional<std::string> read_focused_selection(int pid, int timeout_ms) {
    atspi_set_timeout(timeout_ms, timeout_ms);
    // A walk through a toolkit without the collection interface takes many
    // requests; it may use half a bound more than one request, which still
    // leaves the asking side's bound of two to the answer.
    Budget budget{Clock::now() + std::chrono::milliseconds(timeout_ms * 3 / 2), WALK_NODE_LIMIT};
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    ErrorFree error;
    const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (error.failed()) return std::nullopt;
    for (gint i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
        if (!application) continue;
        const guint application_pid = atspi_accessible_get_process_id(application.get(), error.out());
        if (error.failed() || static_cast<int>(application_pid) != pid) continue;
        auto outcome = read_by_collection(application.get(), budget);
        if (!outcome) outcome = read_by_walk(application.get(), budget);
        switch (outcome->found) {
            case Found::text: return std::move(outcome->text);
            case Found::unsure: return std::nullopt;
            case Found::nothing: break;  // another application of the same process may hold it
        }
    }
    return std::nullopt;
}

}  // namespace lumeran::x11
