#include "platform/x11/atspi_reader.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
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
constexpr int READER_ANSWER_MARGIN_MS = 50;

// The shortcut's key grab takes the keyboard focus from the front window
// until the key is released, and the toolkit gives its widget the focused
// state back only some milliseconds after that (about 25 ms for GTK 3), so a
// read right after a quick tap finds nothing focused. It looks again until
// the focus is back, for at most this long from the read's start.
constexpr auto FOCUS_RETURN_LIMIT = std::chrono::milliseconds(150);
constexpr auto FOCUS_RETURN_POLL = std::chrono::milliseconds(5);

// What the read found: the selected text, a focused text object with
// nothing selected, no focused text object at all, or something it cannot
// be sure of.
enum class Found { text, unselected, nothing, unsure };
struct Outcome {
    Found found = Found::nothing;
    std::string text;
};

// The requests the rules below make of a text object, whichever way it is
// reached.
struct TextObject {
    std::function<std::optional<int>()> selection_count;
    std::function<std::optional<std::pair<int, int>>(int)> selection;
    std::function<std::optional<std::string>(int, int)> text;
};

// The focused text object's selection, when it is all that is selected in its
// window: one range, no embedded objects in it (U+FFFC stands for a child
// whose own text is not there), and no other text object of the window with
// a selection of its own (a selection across paragraphs of a document, where
// each paragraph is an object). Anything else is unsure: the caller then
// copies instead, which takes the whole selection as the application sees it.
Outcome whole_selection(const TextObject& focused, const std::function<std::optional<bool>()>& others_selected) {
    const auto count = focused.selection_count();
    if (!count) return {Found::unsure, {}};
    if (*count <= 0) return {Found::unselected, {}};
    if (*count > 1) return {Found::unsure, {}};
    const auto range = focused.selection(0);
    if (!range) return {Found::unsure, {}};
    if (range->second <= range->first) return {Found::unselected, {}};
    auto out = focused.text(range->first, range->second);
    if (!out) return {Found::unsure, {}};
    if (out->find("\xEF\xBF\xBC") != std::string::npos) return {Found::unsure, {}};
    const auto others = others_selected();
    if (!others || *others) return {Found::unsure, {}};
    return {Found::text, std::move(*out)};
}

// Requests straight on the accessibility bus, sent together and answered in
// turn: a walk asks for a whole level of the tree at once instead of waiting
// for each answer, which GTK 4 and Qt give only some tenths of a millisecond
// apart.
struct Node {
    std::string bus;
    std::string path;
    std::vector<int> place;  // child indices from the application: document order
};

std::optional<Node> node_of(AtspiAccessible* accessible) {
    const AtspiObject& object = accessible->parent;
    if (!object.app || !object.app->bus_name || !object.path) return std::nullopt;
    return Node{object.app->bus_name, object.path, {}};
}

struct MessageUnref {
    void operator()(DBusMessage* message) const {
        if (message) dbus_message_unref(message);
    }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

class Batch {
public:
    Batch(DBusConnection* bus, int timeout_ms) : bus_(bus), timeout_ms_(timeout_ms) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
        for (auto* call : calls_)
            if (call) {
                dbus_pending_call_cancel(call);
                dbus_pending_call_unref(call);
            }
    }
    // Sends the request; its answer is answer(the returned index).
    std::size_t ask(const Node& node, const char* interface, const char* method,
                    const std::vector<dbus_int32_t>& arguments = {}) {
        DBusPendingCall* call = nullptr;
        Message message(dbus_message_new_method_call(node.bus.c_str(), node.path.c_str(), interface, method));
        if (message) {
            for (dbus_int32_t argument : arguments)
                dbus_message_append_args(message.get(), DBUS_TYPE_INT32, &argument, DBUS_TYPE_INVALID);
            if (!dbus_connection_send_with_reply(bus_, message.get(), &call, timeout_ms_)) call = nullptr;
        }
        calls_.push_back(call);
        return calls_.size() - 1;
    }
    // Sends Properties.Get of one property of the interface.
    std::size_t ask_property(const Node& node, const char* interface, const char* property) {
        DBusPendingCall* call = nullptr;
        Message message(dbus_message_new_method_call(node.bus.c_str(), node.path.c_str(),
                                                     "org.freedesktop.DBus.Properties", "Get"));
        if (message) {
            dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                                     DBUS_TYPE_INVALID);
            if (!dbus_connection_send_with_reply(bus_, message.get(), &call, timeout_ms_)) call = nullptr;
        }
        calls_.push_back(call);
        return calls_.size() - 1;
    }
    // The answer, or none for an error or no answer in time.
    Message answer(std::size_t i) {
        DBusPendingCall* call = calls_[i];
        if (!call) return nullptr;
        dbus_pending_call_block(call);
        Message reply(dbus_pending_call_steal_reply(call));
        dbus_pending_call_unref(call);
        calls_[i] = nullptr;
        if (!reply || dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return nullptr;
        return reply;
    }

private:
    DBusConnection* bus_;
    int timeout_ms_;
    std::vector<DBusPendingCall*> calls_;
};

constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* TEXT = "org.a11y.atspi.Text";

// GetState: two 32-bit words of state bits.
std::optional<std::vector<dbus_uint32_t>> states_in(DBusMessage* reply) {
    if (!reply || std::strcmp(dbus_message_get_signature(reply), "au") != 0) return std::nullopt;
    DBusMessageIter iter, array;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &array);
    std::vector<dbus_uint32_t> words;
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32) {
        dbus_uint32_t word = 0;
        dbus_message_iter_get_basic(&array, &word);
        words.push_back(word);
        dbus_message_iter_next(&array);
    }
    return words;
}
bool has(const std::vector<dbus_uint32_t>& words, AtspiStateType state) {
    const auto i = static_cast<std::size_t>(state) / 32;
    return i < words.size() && (words[i] >> (static_cast<unsigned>(state) % 32)) & 1u;
}

// GetInterfaces: whether the list names the text interface.
std::optional<bool> names_text(DBusMessage* reply) {
    if (!reply || std::strcmp(dbus_message_get_signature(reply), "as") != 0) return std::nullopt;
    DBusMessageIter iter, array;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&array, &name);
        if (name && std::strcmp(name, TEXT) == 0) return true;
        dbus_message_iter_next(&array);
    }
    return false;
}

// GetChildren: the children as (bus name, path), after the parent's place.
std::optional<std::vector<Node>> children_in(DBusMessage* reply, const Node& parent) {
    if (!reply || std::strcmp(dbus_message_get_signature(reply), "a(so)") != 0) return std::nullopt;
    DBusMessageIter iter, array, pair;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &array);
    std::vector<Node> out;
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        dbus_message_iter_recurse(&array, &pair);
        const char* bus = nullptr;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&pair, &bus);
        dbus_message_iter_next(&pair);
        dbus_message_iter_get_basic(&pair, &path);
        Node child{bus ? bus : "", path ? path : "", parent.place};
        child.place.push_back(static_cast<int>(out.size()));
        out.push_back(std::move(child));
        dbus_message_iter_next(&array);
    }
    return out;
}

// dbus_message_get_args with the argument list (type, pointer, ...).
template <class... T>
bool arguments_of(DBusMessage* reply, T... out) {
    if (!reply) return false;
    DBusError error;
    dbus_error_init(&error);
    const bool ok = dbus_message_get_args(reply, &error, out..., DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    return ok;
}

TextObject text_object(DBusConnection* bus, int timeout_ms, const Node& node) {
    return {
        [=]() -> std::optional<int> {
            Batch batch(bus, timeout_ms);
            auto reply = batch.answer(batch.ask(node, TEXT, "GetNSelections"));
            dbus_int32_t count = 0;
            if (!arguments_of(reply.get(), DBUS_TYPE_INT32, &count)) return std::nullopt;
            return count;
        },
        [=](int i) -> std::optional<std::pair<int, int>> {
            Batch batch(bus, timeout_ms);
            auto reply = batch.answer(batch.ask(node, TEXT, "GetSelection", {i}));
            dbus_int32_t start = 0, end = 0;
            if (!arguments_of(reply.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end)) return std::nullopt;
            return std::pair<int, int>{start, end};
        },
        [=](int start, int end) -> std::optional<std::string> {
            Batch batch(bus, timeout_ms);
            auto reply = batch.answer(batch.ask(node, TEXT, "GetText", {start, end}));
            const char* text = nullptr;
            if (!arguments_of(reply.get(), DBUS_TYPE_STRING, &text) || !text) return std::nullopt;
            return std::string(text);
        },
    };
}

// Whether any of the text objects holds a selection that is not empty; none
// when one does not answer.
std::optional<bool> any_selected(DBusConnection* bus, int timeout_ms, const std::vector<Node>& texts) {
    Batch counts(bus, timeout_ms);
    for (const auto& node : texts) counts.ask(node, TEXT, "GetNSelections");
    Batch ranges(bus, timeout_ms);
    std::size_t asked = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        dbus_int32_t count = 0;
        auto reply = counts.answer(i);
        if (!arguments_of(reply.get(), DBUS_TYPE_INT32, &count)) return std::nullopt;
        for (dbus_int32_t n = 0; n < count; ++n, ++asked) ranges.ask(texts[i], TEXT, "GetSelection", {n});
    }
    for (std::size_t i = 0; i < asked; ++i) {
        dbus_int32_t start = 0, end = 0;
        auto reply = ranges.answer(i);
        if (!arguments_of(reply.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end)) return std::nullopt;
        if (end > start) return true;
    }
    return false;
}

// GetRole: the accessible's role; none when it does not answer.
std::optional<dbus_uint32_t> role_of(DBusConnection* bus, int timeout_ms, const Node& node) {
    Batch batch(bus, timeout_ms);
    auto reply = batch.answer(batch.ask(node, ACCESSIBLE, "GetRole"));
    dbus_uint32_t role = 0;
    if (!arguments_of(reply.get(), DBUS_TYPE_UINT32, &role)) return std::nullopt;
    return role;
}

// What a walk through a window found: its focused text objects and every
// text object in it, both in document order, and whether the focus sits on
// a container whose children the walk leaves alone.
struct WindowScan {
    std::vector<Node> focused_texts;
    std::vector<Node> texts;
    bool focus_in_unwalked = false;
    bool complete = true;
};

// The most children of one accessible that a walk asks for. The cells of a
// spreadsheet or the rows of a long list are created on demand, one object
// each, and the application answers a request for all of them only after
// making them all (LibreOffice Calc: over a million, for minutes, with the
// keyboard dead): what lies in a container that large is not walked.
constexpr dbus_int32_t WALK_CHILDREN_LIMIT = 512;

// Properties.Get of the child count: a variant holding an int32.
std::optional<dbus_int32_t> child_count_in(DBusMessage* reply) {
    if (!reply || std::strcmp(dbus_message_get_signature(reply), "v") != 0) return std::nullopt;
    DBusMessageIter iter, variant;
    dbus_message_iter_init(reply, &iter);
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_INT32) return std::nullopt;
    dbus_int32_t count = 0;
    dbus_message_iter_get_basic(&variant, &count);
    return count;
}

// Visits the shown part of the window's tree a level at a time. A hidden
// accessible is left out with all it holds: neither the focus nor a
// selection the user sees can be in there. The children of an accessible
// are asked for only once its state and its child count show that the
// answer is small: nothing the walk asks costs the application more than
// the part of the window that is on the screen.
WindowScan scan_window(DBusConnection* bus, int timeout_ms, const Node& window, Budget& budget) {
    WindowScan scan;
    std::vector<Node> level{window};
    while (!level.empty()) {
        if (budget.spent() || static_cast<int>(level.size()) > budget.nodes_left) {
            scan.complete = false;
            return scan;
        }
        budget.nodes_left -= static_cast<int>(level.size());
        Batch batch(bus, timeout_ms);
        for (const auto& node : level) {
            batch.ask(node, ACCESSIBLE, "GetState");
            batch.ask(node, ACCESSIBLE, "GetInterfaces");
            batch.ask_property(node, ACCESSIBLE, "ChildCount");
        }
        std::vector<const Node*> parents;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto states = states_in(batch.answer(3 * i).get());
            auto text = names_text(batch.answer(3 * i + 1).get());
            auto count = child_count_in(batch.answer(3 * i + 2).get());
            if (!states || !text || !count || Clock::now() >= budget.deadline) {
                scan.complete = false;
                return scan;
            }
            if (!has(*states, ATSPI_STATE_VISIBLE) && !has(*states, ATSPI_STATE_SHOWING)) continue;
            const bool focused = has(*states, ATSPI_STATE_FOCUSED);
            if (*text) {
                scan.texts.push_back(level[i]);
                if (focused) scan.focused_texts.push_back(level[i]);
            }
            // The rows of a list or table that manages its descendants come
            // and go as it scrolls and may be millions; a word processor's
            // page, which manages its paragraphs, holds the few on the
            // screen. The count decides.
            if (*count > WALK_CHILDREN_LIMIT) {
                if (focused) scan.focus_in_unwalked = true;
                continue;
            }
            if (*count > 0) parents.push_back(&level[i]);
        }
        Batch children_batch(bus, timeout_ms);
        for (const Node* parent : parents) children_batch.ask(*parent, ACCESSIBLE, "GetChildren");
        std::vector<Node> next;
        for (std::size_t i = 0; i < parents.size(); ++i) {
            auto children = children_in(children_batch.answer(i).get(), *parents[i]);
            if (!children || Clock::now() >= budget.deadline) {
                scan.complete = false;
                return scan;
            }
            for (auto& child : *children) next.push_back(std::move(child));
        }
        level = std::move(next);
    }
    auto in_document_order = [](const Node& a, const Node& b) { return a.place < b.place; };
    std::sort(scan.texts.begin(), scan.texts.end(), in_document_order);
    std::sort(scan.focused_texts.begin(), scan.focused_texts.end(), in_document_order);
    return scan;
}

// By walking the shown part of the application's tree, the active window
// first, as the focus is there. The collection interface is not asked: the
// accessibility bridge of GTK 3 and LibreOffice answers a match by visiting
// every object of the application, a spreadsheet's cells included, and goes
// on with it long after the read has given up.
Outcome read_by_walk(AtspiAccessible* application, int timeout_ms, Budget& budget) {
    DBusConnection* bus = atspi_get_a11y_bus();
    const auto application_node = node_of(application);
    if (!bus || !application_node) return {};
    const Node& root = *application_node;
    std::vector<Node> windows;
    {
        Batch batch(bus, timeout_ms);
        auto children = children_in(batch.answer(batch.ask(root, ACCESSIBLE, "GetChildren")).get(), root);
        if (!children) return {};
        windows = std::move(*children);
    }
    {
        Batch batch(bus, timeout_ms);
        for (const auto& window : windows) batch.ask(window, ACCESSIBLE, "GetState");
        std::vector<bool> active(windows.size());
        for (std::size_t i = 0; i < windows.size(); ++i) {
            auto states = states_in(batch.answer(i).get());
            active[i] = states && has(*states, ATSPI_STATE_ACTIVE);
        }
        std::vector<Node> ordered;
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < windows.size(); ++i)
                if (active[i] == (pass == 0)) ordered.push_back(windows[i]);
        windows = std::move(ordered);
    }
    for (const auto& window : windows) {
        WindowScan scan = scan_window(bus, timeout_ms, window, budget);
        if (!scan.complete) return {Found::unsure, {}};
        // The focus is in a cell or a row that is not walked, whatever else
        // says it is focused: the copy key takes that selection as the
        // application sees it.
        if (scan.focus_in_unwalked) return {Found::unsure, {}};
        if (scan.focused_texts.empty()) continue;
        // The deepest focused text object is the widget itself; its
        // containers may carry the state too.
        const Node focused = scan.focused_texts.back();
        // A terminal's text is its screen, and the offsets that VTE gives
        // for it do not match its text where characters are double-width:
        // a read there can send a word the user did not select. The copy
        // key takes the terminal's own selection.
        const auto role = role_of(bus, timeout_ms, focused);
        if (!role || *role == ATSPI_ROLE_TERMINAL) return {Found::unsure, {}};
        std::vector<Node> others;
        for (auto& node : scan.texts)
            if (!(node.bus == focused.bus && node.path == focused.path)) others.push_back(std::move(node));
        return whole_selection(text_object(bus, timeout_ms, focused),
                               [&] { return any_selected(bus, timeout_ms, others); });
    }
    return {};
}

}  // namespace

bool atspi_reader_init() { return atspi_init() >= 0; }

std::optional<std::string> read_focused_selection(int pid, int timeout_ms) {
    atspi_set_timeout(timeout_ms, timeout_ms);
    // A walk takes many requests (a word processor's window is over a
    // thousand objects, some hundred milliseconds on a busy machine); it may
    // use all of the asking side's bound of two but the time to hand the
    // answer over.
    const auto start = Clock::now();
    Budget budget{start + std::chrono::milliseconds(timeout_ms * 2 - READER_ANSWER_MARGIN_MS), WALK_NODE_LIMIT};
    const auto focus_deadline = start + FOCUS_RETURN_LIMIT;
    GPtr<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    ErrorFree error;
    const gint count = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (error.failed()) return std::nullopt;
    std::vector<GPtr<AtspiAccessible>> applications;
    for (gint i = 0; i < count; ++i) {
        GPtr<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
        if (!application) continue;
        const guint application_pid = atspi_accessible_get_process_id(application.get(), error.out());
        if (error.failed() || static_cast<int>(application_pid) != pid) continue;
        applications.push_back(std::move(application));
    }
    for (;;) {
        for (const auto& application : applications) {
            auto outcome = read_by_walk(application.get(), timeout_ms, budget);
            switch (outcome.found) {
                case Found::text:
                    return std::move(outcome.text);
                case Found::unselected:
                case Found::unsure:
                    return std::nullopt;
                case Found::nothing:
                    break;  // another application of the same process may hold it
            }
        }
        if (applications.empty() || Clock::now() + FOCUS_RETURN_POLL >= focus_deadline || budget.spent())
            return std::nullopt;
        std::this_thread::sleep_for(FOCUS_RETURN_POLL);
    }
}

}  // namespace lumeran::x11
