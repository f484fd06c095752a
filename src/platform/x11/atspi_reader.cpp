#include "platform/x11/atspi_reader.h"

#include <atspi/atspi.h>

#include <memory>
#include <vector>

namespace lumeran::x11 {

namespace {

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

// The focused accessibles of an application, in tree order.
std::vector<GPtr<AtspiAccessible>> focused_in(AtspiAccessible* application) {
    std::vector<GPtr<AtspiAccessible>> out;
    GPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(application));
    if (!collection) return out;
    GPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    GPtr<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                   ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                   nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    ErrorFree error;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   0, TRUE, error.out());
    if (!matches) return out;
    for (guint i = 0; i < matches->len; ++i) out.emplace_back(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
    return out;
}

std::optional<std::string> selection_of(AtspiAccessible* accessible) {
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    ErrorFree error;
    const gint count = atspi_text_get_n_selections(text.get(), error.out());
    if (error.failed() || count <= 0) return std::nullopt;
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
    if (!range) return std::nullopt;
    const gint start = range->start_offset, end = range->end_offset;
    g_free(range);
    if (error.failed() || end <= start) return std::nullopt;
    gchar* chars = atspi_text_get_text(text.get(), start, end, error.out());
    if (!chars) return std::nullopt;
    std::string out(chars);
    g_free(chars);
    if (error.failed()) return std::nullopt;
    return out;
}

}  // namespace

bool atspi_reader_init() { return atspi_init() >= 0; }

std::optional<std::string> read_focused_selection(int pid, int timeout_ms) {
    atspi_set_timeout(timeout_ms, timeout_ms);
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
        // The deepest focused accessible is the widget itself; its window and
        // containers may carry the state too.
        auto focused = focused_in(application.get());
        for (auto it = focused.rbegin(); it != focused.rend(); ++it) {
            GPtr<AtspiText> text(atspi_accessible_get_text_iface(it->get()));
            if (!text) continue;
            return selection_of(it->get());
        }
    }
    return std::nullopt;
}

}  // namespace lumeran::x11
