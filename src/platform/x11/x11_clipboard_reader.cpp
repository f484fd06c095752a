#include "platform/x11/x11_clipboard_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>

#include "platform/x11/x11_clipboard_common.h"
#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

void X11Pasteboard::Reader::append(std::string& out, int format, const unsigned char* data, unsigned long count) {
    if (format == 8) {
        out.append(reinterpret_cast<const char*>(data), count);
    } else if (format == 16) {
        const short* items = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            const std::uint16_t v = static_cast<std::uint16_t>(items[i]);
            out.append(reinterpret_cast<const char*>(&v), 2);
        }
    } else if (format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            const std::uint32_t v = static_cast<std::uint32_t>(items[i]);
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
    }
}

auto X11Pasteboard::Reader::convert(Atom selection, Atom target, std::size_t limit, SteadyClock::time_point deadline,
                                    std::vector<long>* atoms) -> Read {
    Display* d = display.get();
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    Read result = convert_into(selection, window, target, limit, deadline, atoms);
    // Destroying the window also ends an INCR transfer that we give up.
    XDestroyWindow(d, window);
    XSync(d, False);
    XEvent stale;
    while (XPending(d) > 0) XNextEvent(d, &stale);
    return result;
}

auto X11Pasteboard::Reader::convert_into(Atom selection, Window window, Atom target, std::size_t limit,
                                         SteadyClock::time_point deadline, std::vector<long>* atoms) -> Read {
    Display* d = display.get();
    XConvertSelection(d, selection, target, property, window, CurrentTime);
    XFlush(d);
    XEvent event;
    auto is_notify = [](Display*, XEvent* e, XPointer arg) -> Bool {
        return e->type == SelectionNotify && e->xselection.requestor == *reinterpret_cast<Window*>(arg);
    };
    Window w = window;
    if (!wait_for_event(d, event, is_notify, reinterpret_cast<XPointer>(&w),
                        std::min(deadline, SteadyClock::now() + READ_STEP_TIMEOUT)))
        return {};
    if (event.xselection.property == None) return {};

    // The size first, so that nothing over the budget is transferred.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
        Success)
        return {};
    std::size_t size = 0;
    const bool incremental = type == incr;
    if (incremental && format == 32 && count >= 1)
        size = static_cast<std::size_t>(*reinterpret_cast<long*>(data));
    else
        size = static_cast<std::size_t>(count * (format / 8) + after);
    if (data) XFree(data);
    if (type == None) return {};
    if (size > limit) return {PasteboardData::Kind::over_limit, {}, size};
    // A list of atoms sent in pieces is no list an application offers.
    if (incremental && atoms) return {};
    if (!incremental) return read_whole(window, limit, atoms);
    return read_incremental(window, limit, deadline);
}

std::vector<std::string> X11Pasteboard::Reader::target_names(Atom selection, SteadyClock::time_point deadline) {
    Display* d = display.get();
    if (XGetSelectionOwner(d, selection) == None) return {};
    std::vector<long> atoms;
    auto read = convert(selection, targets, SIZE_MAX, deadline, &atoms);
    if (read.kind != PasteboardData::Kind::bytes) return {};
    std::vector<Atom> asked(atoms.begin(), atoms.end());
    std::erase(asked, static_cast<Atom>(None));
    std::vector<char*> found(asked.size(), nullptr);
    {
        // All names in one round trip; an atom that does not exist is left
        // without a name and passed over.
        ErrorTrap trap(d);
        if (!asked.empty()) (void)XGetAtomNames(d, asked.data(), static_cast<int>(asked.size()), found.data());
        (void)trap.finish();
    }
    std::vector<std::string> names;
    for (char* name : found) {
        if (!name) continue;
        std::string text(name);
        XFree(name);
        if (text.empty() || std::find(names.begin(), names.end(), text) != names.end()) continue;
        names.push_back(std::move(text));
    }
    return names;
}

std::optional<std::string> X11Pasteboard::Reader::text(Atom selection, std::size_t limit,
                                                       SteadyClock::time_point deadline) {
    for (Atom target : {utf8, plain_utf8, latin1}) {
        if (SteadyClock::now() >= deadline) break;
        auto read = convert(selection, target, limit, deadline);
        // Too large under one name is too large under every other.
        if (read.kind == PasteboardData::Kind::over_limit) break;
        if (read.kind != PasteboardData::Kind::bytes) continue;
        if (target == latin1) return decode_text(display.get(), TextEncoding::latin1, read.bytes);
        return std::move(read.bytes);
    }
    return std::nullopt;
}

auto X11Pasteboard::Reader::read_whole(Window window, std::size_t limit, std::vector<long>* atoms) -> Read {
    Display* d = display.get();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A list of atoms is taken up to MAX_TARGETS items and the rest left unread.
    const long longs = atoms ? static_cast<long>(MAX_TARGETS) : 0x1FFFFFFF;
    if (XGetWindowProperty(d, window, property, 0, longs, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success)
        return {};
    Read out{PasteboardData::Kind::bytes, {}, 0};
    if (atoms && format == 32) {
        atoms->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data) XFree(data);
        return out;
    }
    append(out.bytes, format, data, count);
    if (data) XFree(data);
    out.size = out.bytes.size();
    if (out.size > limit) return {PasteboardData::Kind::over_limit, {}, out.size};
    return out;
}

auto X11Pasteboard::Reader::read_incremental(Window window, std::size_t limit, SteadyClock::time_point deadline)
    -> Read {
    Display* d = display.get();
    PropertyMatch match{window, property, true};
    // The owner's write of the INCR header has queued a notice of its
    // own; only the pieces written after our deletion count.
    XSync(d, False);
    XEvent stale;
    while (XCheckIfEvent(d, &stale, is_property_notice, reinterpret_cast<XPointer>(&match))) {}
    XDeleteProperty(d, window, property);  // asks for the first piece
    XFlush(d);
    Read out{PasteboardData::Kind::bytes, {}, 0};
    for (;;) {
        XEvent event;
        // A stalled transfer, or one that goes on past the deadline however
        // steadily, gives nothing.
        if (!wait_for_event(d, event, is_property_notice, reinterpret_cast<XPointer>(&match),
                            std::min(deadline, SteadyClock::now() + READ_STEP_TIMEOUT)))
            return {};
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success)
            return {};
        const std::size_t before = out.bytes.size();
        const std::size_t piece = static_cast<std::size_t>(count) * (format / 8);
        // A transfer that grows past the limit is given up before the piece
        // that would cross it is kept, whatever its header announced.
        if (before + piece > limit) {
            if (data) XFree(data);
            return {PasteboardData::Kind::over_limit, {}, before + piece};
        }
        append(out.bytes, format, data, count);
        if (data) XFree(data);
        XFlush(d);
        if (type == None) continue;             // a notice without a piece behind it
        if (out.bytes.size() == before) break;  // the empty piece ends it
    }
    out.size = out.bytes.size();
    return out;
}

}  // namespace lumeran::x11
