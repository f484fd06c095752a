#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A change of one property on one window, for the event predicates below;
// new_value_only leaves out deletions.
struct PropertyMatch {
    Window window;
    Atom atom;
    bool new_value_only;
};

Bool is_property_notice(Display*, XEvent* e, XPointer arg) {
    const auto* m = reinterpret_cast<const PropertyMatch*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom &&
           (!m->new_value_only || e->xproperty.state == PropertyNewValue);
}

// How long a reader waits for the owner's answer, and for each INCR piece.
constexpr auto READ_STEP_TIMEOUT = std::chrono::milliseconds(1000);
// An INCR transfer whose requestor stops taking pieces is given up.
constexpr auto TRANSFER_IDLE_LIMIT = std::chrono::seconds(5);
// How long the process waits at exit for a clipboard manager to take our contents.
constexpr auto HANDOVER_LIMIT = std::chrono::milliseconds(1000);

constexpr const char* TRANSIENT_TYPE = "org.nspasteboard.TransientType";
constexpr const char* PASSWORD_HINT_TYPE = "x-kde-passwordManagerHint";

// Waits for an event the predicate accepts, up to the deadline; other events
// stay queued.
bool wait_for_event(Display* d, XEvent& out, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg,
                    SteadyClock::time_point deadline) {
    for (;;) {
        if (XCheckIfEvent(d, &out, predicate, arg)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

std::size_t max_chunk_bytes(Display* d) {
    long units = XExtendedMaxRequestSize(d);
    if (units == 0) units = XMaxRequestSize(d);
    const std::size_t request_limit = static_cast<std::size_t>(units) * 4 - 1024;
    return std::min(INCR_THRESHOLD_BYTES, request_limit);
}

}  // namespace

const std::vector<std::string>& clipboard_snapshot_targets() {
    static const std::vector<std::string> targets = [] {
        std::vector<std::string> out = text_target_names();
        for (const char* other : {"text/rtf", "text/html", "image/png", "image/tiff", "text/uri-list"})
            out.emplace_back(other);
        return out;
    }();
    return targets;
}

// ---------------------------------------------------------------------------
// The owner: serves what we put on the clipboard and counts changes of owner.

struct X11Pasteboard::Owner {
    // One target of what we own. Another name of the plain text holds the
    // text as UTF-8 and is converted when it is asked for, so that a large
    // text is not kept once per encoding.
    struct Target {
        Atom atom = None;
        Atom type = None;  // the type of the answer's property
        std::shared_ptr<const std::string> data;
        std::optional<TextEncoding> encode_from_utf8;
    };
    struct Offer {
        std::vector<Target> targets;
        Time since = CurrentTime;
        // PRIMARY lent to a paste: what it held before is to be put back.
        bool lent = false;
    };
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        SteadyClock::time_point last_activity;
    };

    DisplayPtr display;
    Window window = None;
    Atom clipboard = None, primary = None, targets = None, timestamp = None, multiple = None, incr = None, atom_pair = None,
         clipboard_manager = None, save_targets = None, stamp_property = None, save_property = None;
    int fixes_event_base = 0;
    std::size_t chunk_bytes = INCR_THRESHOLD_BYTES;
    std::atomic<std::int64_t> count{0};
    // Which of our clipboard offers is on the clipboard now (0: none of
    // ours), so that other threads can tell whether it is still the one they
    // knew; set on the owner thread only.
    std::atomic<std::uint64_t> clipboard_offer{0};
    std::uint64_t offers_made = 0;

    std::thread thread;
    int wake_fd = -1;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool stopping = false;  // owner thread only

    // What we own of CLIPBOARD and of PRIMARY; owner thread only.
    std::optional<Offer> offers[2];
    // The text PRIMARY held before it was lent (see Offer::lent); owner thread only.
    std::optional<std::string> primary_before_loan;

    std::optional<Offer>* offer_of(Atom selection) {
        if (selection == clipboard) return &offers[0];
        if (selection == primary) return &offers[1];
        return nullptr;
    }
    std::vector<Transfer> transfers;
    bool handover_answered = false;
    bool handed_over = false;

    // A process that ends through exit() or quick_exit() never destroys the owner: the hand-over
    // then runs from an exit handler, on the owner thread that is still alive.
    static std::mutex& live_mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Owner*>& live() {
        static std::vector<Owner*> owners;
        return owners;
    }
    static void remember_at_exit(Owner* owner) {
        static std::once_flag once;
        std::call_once(once, [] {
            // Made before the handler is registered, so they outlive it.
            (void)live_mutex();
            (void)live();
            std::atexit(hand_over_all_at_exit);
            // The application ends through quick_exit, which skips the
            // static destructors but still runs these handlers.
            std::at_quick_exit(hand_over_all_at_exit);
        });
        std::lock_guard lock(live_mutex());
        live().push_back(owner);
    }
    static void forget_at_exit(Owner* owner) {
        std::lock_guard lock(live_mutex());
        auto& all = live();
        all.erase(std::remove(all.begin(), all.end(), owner), all.end());
    }
    static void hand_over_all_at_exit() {
        std::lock_guard lock(live_mutex());
        for (Owner* owner : live()) {
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            owner->post([owner, done] {
                owner->hand_over();
                owner->stopping = true;
                done->set_value();
            });
            // Bounded: an owner thread that is stuck must not hold the exit.
            // One that has finished is joined, so that nothing of ours runs
            // while the process's statics are destroyed.
            if (finished.wait_for(HANDOVER_LIMIT + std::chrono::milliseconds(500)) == std::future_status::ready)
                owner->thread.join();
        }
        live().clear();
    }

    ~Owner() {
        forget_at_exit(this);
        if (thread.joinable()) {
            post([this] { stopping = true; });
            thread.join();
        }
        if (wake_fd >= 0) close(wake_fd);
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(queue_mutex);
            queue.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        (void)!write(wake_fd, &one, sizeof one);
    }

    // Runs the task on the owner thread and waits for it.
    void run(std::function<void()> task) {
        std::promise<void> done;
        auto finished = done.get_future();
        post([&] {
            task();
            done.set_value();
        });
        finished.wait();
    }

    void loop() {
        const int x_fd = ConnectionNumber(display.get());
        while (!stopping) {
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int timeout_ms = transfers.empty() ? -1 : 1000;
            poll(fds, 2, timeout_ms);
            std::uint64_t ignored;
            (void)!read(wake_fd, &ignored, sizeof ignored);
            for (;;) {
                std::function<void()> task;
                {
                    std::lock_guard lock(queue_mutex);
                    if (queue.empty()) break;
                    task = std::move(queue.front());
                    queue.pop_front();
                }
                task();
            }
            process_events();
            expire_transfers();
        }
        hand_over();
    }

    // A server timestamp for the ownership request, from a property change
    // on our own window (ownership with CurrentTime is refused by clients
    // that check the time of a conversion).
    Time server_time() {
        Display* d = display.get();
        XChangeProperty(d, window, stamp_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent event;
        PropertyMatch match{window, stamp_property, false};
        if (wait_for_event(d, event, is_property_notice, reinterpret_cast<XPointer>(&match),
                           SteadyClock::now() + READ_STEP_TIMEOUT))
            return event.xproperty.time;
        return CurrentTime;
    }

    // Sets the owner and waits until the server has handled it, so that the
    // change count includes this change by the time the caller goes on.
    void set_owner(Atom selection, std::optional<Offer> next) {
        Display* d = display.get();
        std::optional<Offer>& offer = *offer_of(selection);
        const Time time = server_time();
        // Requests that reached the server before this change are answered
        // from what they asked for, not from what comes next: a paste made
        // just before a restore must not get the restored contents.
        process_events();
        XSetSelectionOwner(d, selection, next ? window : None, time);
        if (next && XGetSelectionOwner(d, selection) == window) {
            next->since = time;
            offer = std::move(next);
        } else {
            offer.reset();
        }
        if (selection == clipboard) clipboard_offer.store(offer ? ++offers_made : 0);
        XSync(d, False);
        process_events();
    }

    void process_events() {
        Display* d = display.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == fixes_event_base + XFixesSelectionNotify) {
                auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
                if (notify.selection == clipboard) count.fetch_add(1);
            } else if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            } else if (event.type == SelectionClear) {
                auto* offer = offer_of(event.xselectionclear.selection);
                if (offer && *offer && event.xselectionclear.time >= (*offer)->since) {
                    offer->reset();
                    if (event.xselectionclear.selection == clipboard) clipboard_offer.store(0);
                }
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                continue_transfer(event.xproperty.window, event.xproperty.atom);
            } else if (event.type == SelectionNotify && event.xselection.selection == clipboard_manager) {
                handover_answered = true;
            }
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        Display* d = display.get();
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Obsolete requestors name no property: the target's name is used.
        const Atom property = request.property == None ? request.target : request.property;
        auto* offer = offer_of(request.selection);
        const bool ours = offer && *offer && (request.time == CurrentTime || request.time >= (*offer)->since);
        if (ours && convert(**offer, request.requestor, request.target, property, true))
            reply.xselection.property = property;
        ErrorTrap trap(d);
        XSendEvent(d, request.requestor, False, NoEventMask, &reply);
        (void)trap.finish();  // a requestor that is gone needs no answer
    }

    bool convert(const Offer& offer, Window requestor, Atom target, Atom property, bool allow_multiple) {
        Display* d = display.get();
        ErrorTrap trap(d);
        if (target == targets) {
            // SAVE_TARGETS tells clipboard managers that we hand over at exit.
            std::vector<long> list{static_cast<long>(targets), static_cast<long>(timestamp),
                                   static_cast<long>(multiple), static_cast<long>(save_targets)};
            for (const auto& offered : offer.targets) list.push_back(static_cast<long>(offered.atom));
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (target == timestamp) {
            const long time = static_cast<long>(offer.since);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        } else if (target == multiple) {
            if (!allow_multiple) return false;
            (void)trap.finish();
            auto pairs = read_property(d, requestor, property);
            if (!pairs || pairs->format != 32) return false;
            auto list = pairs->items32;
            for (std::size_t i = 0; i + 1 < list.size(); i += 2)
                if (!convert(offer, requestor, static_cast<Atom>(list[i]), static_cast<Atom>(list[i + 1]), false))
                    list[i + 1] = None;
            ErrorTrap write_trap(d);
            XChangeProperty(d, requestor, property, atom_pair, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            return write_trap.finish() == Success;
        } else {
            auto it = std::find_if(offer.targets.begin(), offer.targets.end(),
                                   [&](const Target& offered) { return offered.atom == target; });
            if (it == offer.targets.end()) return false;
            std::shared_ptr<const std::string> data = it->data;
            if (it->encode_from_utf8)
                data = std::make_shared<const std::string>(encode_text(d, *it->encode_from_utf8, *data));
            const Atom type = it->type;
            if (data->size() > chunk_bytes) {
                const long size = static_cast<long>(data->size());
                XSelectInput(d, requestor, PropertyChangeMask);
                XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                if (trap.finish() != Success) return false;
                transfers.push_back({requestor, property, type, data, 0, SteadyClock::now()});
                return true;
            }
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
        }
        return trap.finish() == Success;
    }

    // The requestor deleted the property: it is ready for the next piece.
    void continue_transfer(Window requestor, Atom property) {
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        if (it == transfers.end()) return;
        Display* d = display.get();
        const std::size_t left = it->data->size() - it->offset;
        const std::size_t piece = std::min(left, chunk_bytes);
        ErrorTrap trap(d);
        XChangeProperty(d, requestor, property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(piece));
        const bool failed = trap.finish() != Success;
        it->offset += piece;
        it->last_activity = SteadyClock::now();
        // The piece of zero bytes that ends the transfer has just been written.
        if (failed || piece == 0) finish_transfer(it);
    }

    void finish_transfer(std::vector<Transfer>::iterator it) {
        const Window requestor = it->requestor;
        transfers.erase(it);
        const bool still_used = std::any_of(transfers.begin(), transfers.end(),
                                            [&](const Transfer& t) { return t.requestor == requestor; });
        if (!still_used) {
            ErrorTrap trap(display.get());
            XSelectInput(display.get(), requestor, NoEventMask);
            (void)trap.finish();
        }
    }

    void expire_transfers() {
        const auto now = SteadyClock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->last_activity > TRANSFER_IDLE_LIMIT) {
                finish_transfer(it);
                it = transfers.begin();
            } else {
                ++it;
            }
        }
    }

    // What we own is lost when the process ends, unless a clipboard manager
    // takes a copy: ask it to, and serve it for a short while. Once only.
    void hand_over() {
        if (handed_over) return;
        handed_over = true;
        Display* d = display.get();
        const std::optional<Offer>& offer = offers[0];
        if (!offer || XGetSelectionOwner(d, clipboard) != window) return;
        if (XGetSelectionOwner(d, clipboard_manager) == None) return;
        handover_answered = false;
        // A property that does not exist asks the manager to save every target.
        XDeleteProperty(d, window, save_property);
        XConvertSelection(d, clipboard_manager, save_targets, save_property, window, offer->since);
        XFlush(d);
        const auto deadline = SteadyClock::now() + HANDOVER_LIMIT;
        while (!handover_answered && SteadyClock::now() < deadline) {
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 50);
            process_events();
        }
    }
};

// ---------------------------------------------------------------------------
// The reader: converts the clipboard into properties of a window of its own.

struct X11Pasteboard::Reader {
    std::mutex mutex;
    DisplayPtr display;
    Atom clipboard = None, primary = None, targets = None, incr = None, property = None, utf8 = None,
         plain_utf8 = None, latin1 = None;

    struct Read {
        PasteboardData::Kind kind = PasteboardData::Kind::none;
        std::string bytes;
        std::size_t size = 0;
    };

    // Bytes as the protocol carries them; 32-bit items as 4 bytes each.
    static void append(std::string& out, int format, const unsigned char* data, unsigned long count) {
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

    Read convert(Atom selection, Atom target, std::size_t limit, std::vector<long>* atoms = nullptr) {
        Display* d = display.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(d, window, PropertyChangeMask);
        Read result = convert_into(selection, window, target, limit, atoms);
        // Destroying the window also ends an INCR transfer that we give up.
        XDestroyWindow(d, window);
        XSync(d, False);
        XEvent stale;
        while (XPending(d) > 0) XNextEvent(d, &stale);
        return result;
    }

    Read convert_into(Atom selection, Window window, Atom target, std::size_t limit, std::vector<long>* atoms) {
        Display* d = display.get();
        XConvertSelection(d, selection, target, property, window, CurrentTime);
        XFlush(d);
        XEvent event;
        auto is_notify = [](Display*, XEvent* e, XPointer arg) -> Bool {
            return e->type == SelectionNotify && e->xselection.requestor == *reinterpret_cast<Window*>(arg);
        };
        Window w = window;
        if (!wait_for_event(d, event, is_notify, reinterpret_cast<XPointer>(&w), SteadyClock::now() + READ_STEP_TIMEOUT))
            return {};
        if (event.xselection.property == None) return {};

        // The size first, so that nothing over the budget is transferred.
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) != Success)
            return {};
        std::size_t size = 0;
        const bool incremental = type == incr;
        if (incremental && format == 32 && count >= 1) size = static_cast<std::size_t>(*reinterpret_cast<long*>(data));
        else size = static_cast<std::size_t>(count * (format / 8) + after);
        if (data) XFree(data);
        if (type == None) return {};
        if (size > limit) return {PasteboardData::Kind::over_limit, {}, size};
        if (!incremental) return read_whole(window, limit, atoms);
        return read_incremental(window, limit);
    }

    // The names of the targets the selection's owner offers, each once, in its order.
    std::vector<std::string> target_names(Atom selection) {
        Display* d = display.get();
        if (XGetSelectionOwner(d, selection) == None) return {};
        std::vector<long> atoms;
        auto read = convert(selection, targets, SIZE_MAX, &atoms);
        if (read.kind != PasteboardData::Kind::bytes) return {};
        std::vector<std::string> names;
        for (long atom : atoms) {
            std::string name = atom_name(d, static_cast<Atom>(atom));
            if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(std::move(name));
        }
        return names;
    }

    // The selection's plain text as UTF-8, from the first of the usual
    // targets its owner converts.
    std::optional<std::string> text(Atom selection) {
        for (Atom target : {utf8, plain_utf8, latin1}) {
            auto read = convert(selection, target, SIZE_MAX);
            if (read.kind != PasteboardData::Kind::bytes) continue;
            if (target == latin1) return decode_text(display.get(), TextEncoding::latin1, read.bytes);
            return std::move(read.bytes);
        }
        return std::nullopt;
    }

    Read read_whole(Window window, std::size_t limit, std::vector<long>* atoms) {
        Display* d = display.get();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success)
            return {};
        Read out{PasteboardData::Kind::bytes, {}, 0};
        if (atoms && format == 32) atoms->assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        append(out.bytes, format, data, count);
        if (data) XFree(data);
        out.size = out.bytes.size();
        if (out.size > limit) return {PasteboardData::Kind::over_limit, {}, out.size};
        return out;
    }

    Read read_incremental(Window window, std::size_t limit) {
        Display* d = display.get();
        PropertyMatch match{window, property, true};
        // The owner's write of the INCR header has queued a notice of its
        // own; only the pieces written after our deletion count.
        XSync(d, False);
        XEvent stale;
        while (XCheckIfEvent(d, &stale, is_property_notice, reinterpret_cast<XPointer>(&match))) {
        }
        XDeleteProperty(d, window, property);  // asks for the first piece
        XFlush(d);
        Read out{PasteboardData::Kind::bytes, {}, 0};
        for (;;) {
            XEvent event;
            if (!wait_for_event(d, event, is_property_notice, reinterpret_cast<XPointer>(&match),
                                SteadyClock::now() + READ_STEP_TIMEOUT))
                return {};
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data) != Success)
                return {};
            const std::size_t before = out.bytes.size();
            append(out.bytes, format, data, count);
            if (data) XFree(data);
            XFlush(d);
            if (type == None) continue;  // a notice without a piece behind it
            if (out.bytes.size() == before) break;  // the empty piece ends it
            if (out.bytes.size() > limit) return {PasteboardData::Kind::over_limit, {}, out.bytes.size()};
        }
        out.size = out.bytes.size();
        return out;
    }
};

// ---------------------------------------------------------------------------

Result<std::unique_ptr<X11Pasteboard>> X11Pasteboard::create() {
    std::unique_ptr<X11Pasteboard> pasteboard(new X11Pasteboard());

    auto owner_display = open_display();
    if (!owner_display) return owner_display.error();
    auto owner = std::make_unique<Owner>();
    owner->display = std::move(owner_display).value();
    Display* d = owner->display.get();
    int fixes_error_base = 0;
    if (!XFixesQueryExtension(d, &owner->fixes_event_base, &fixes_error_base))
        return Error{"the X server has no XFixes extension"};
    owner->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, owner->window, PropertyChangeMask);
    owner->clipboard = intern(d, "CLIPBOARD");
    owner->primary = XA_PRIMARY;
    owner->targets = intern(d, "TARGETS");
    owner->timestamp = intern(d, "TIMESTAMP");
    owner->multiple = intern(d, "MULTIPLE");
    owner->incr = intern(d, "INCR");
    owner->atom_pair = intern(d, "ATOM_PAIR");
    owner->clipboard_manager = intern(d, "CLIPBOARD_MANAGER");
    owner->save_targets = intern(d, "SAVE_TARGETS");
    owner->stamp_property = intern(d, "_LUMERAN_TIMESTAMP");
    owner->save_property = intern(d, "_LUMERAN_SAVE_TARGETS");
    owner->chunk_bytes = max_chunk_bytes(d);
    XFixesSelectSelectionInput(d, owner->window, owner->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    owner->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (owner->wake_fd < 0) return Error{"cannot create the clipboard owner's wake-up"};
    Owner* raw = owner.get();
    owner->thread = std::thread([raw] { raw->loop(); });
    Owner::remember_at_exit(raw);
    pasteboard->owner_ = std::move(owner);

    auto reader_display = open_display();
    if (!reader_display) return reader_display.error();
    auto reader = std::make_unique<Reader>();
    reader->display = std::move(reader_display).value();
    Display* r = reader->display.get();
    reader->clipboard = intern(r, "CLIPBOARD");
    reader->primary = XA_PRIMARY;
    reader->latin1 = XA_STRING;
    reader->targets = intern(r, "TARGETS");
    reader->incr = intern(r, "INCR");
    reader->property = intern(r, "_LUMERAN_CLIPBOARD");
    reader->utf8 = intern(r, "UTF8_STRING");
    reader->plain_utf8 = intern(r, "text/plain;charset=utf-8");
    pasteboard->reader_ = std::move(reader);
    return pasteboard;
}

X11Pasteboard::~X11Pasteboard() = default;


namespace {

// Plain text under the two names a paste reads, with the marks for history
// tools when it is only passing through.
X11Pasteboard::Owner::Offer plain_text_offer(Display* d, std::shared_ptr<const std::string> text, bool transient) {
    X11Pasteboard::Owner::Offer offer;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        const Atom atom = intern(d, name);
        offer.targets.push_back({atom, atom, text, std::nullopt});
    }
    if (transient) {
        // The macOS marker for pasteboard history tools, and the one X11
        // clipboard managers honour.
        const Atom mark = intern(d, TRANSIENT_TYPE), hint = intern(d, PASSWORD_HINT_TYPE);
        offer.targets.push_back({mark, mark, std::make_shared<const std::string>(), std::nullopt});
        offer.targets.push_back({hint, hint, std::make_shared<const std::string>("secret"), std::nullopt});
    }
    return offer;
}

}  // namespace

const std::vector<std::string>& X11Pasteboard::snapshot_types() const { return clipboard_snapshot_targets(); }

std::vector<std::vector<std::string>> X11Pasteboard::item_types() {
    std::lock_guard lock(reader_->mutex);
    const std::int64_t count = owner_->count.load();
    const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->clipboard);
    auto names = reader_->target_names(reader_->clipboard);
    targets_seen_ = {count, owner, names};
    if (names.empty()) return {};
    // The clipboard has a single item.
    return {names};
}

PasteboardData X11Pasteboard::data_for_type(std::size_t item, const std::string& type, std::size_t limit) {
    if (item != 0) return {};
    std::lock_guard lock(reader_->mutex);
    Display* d = reader_->display.get();
    if (text_target(type)) {
        // The text is saved once, from its carrier; every other name of it is
        // saved empty and filled from the carrier again on restore. The
        // targets just listed still hold while nobody has taken the clipboard
        // since, which spares a round trip to the owner per name.
        const bool unchanged = targets_seen_.count == owner_->count.load() &&
                               targets_seen_.owner == XGetSelectionOwner(d, reader_->clipboard);
        const auto offered = unchanged ? targets_seen_.names : reader_->target_names(reader_->clipboard);
        if (carrier_of(offered) != type) return {PasteboardData::Kind::bytes, {}, 0};
    }
    const Atom target = XInternAtom(d, type.c_str(), True);
    if (target == None) return {};
    auto read = reader_->convert(reader_->clipboard, target, limit);
    return {read.kind, std::move(read.bytes), read.size};
}

void X11Pasteboard::note_paste(PasteDialogWatch watch) {
    std::uint64_t offer = 0;
    std::shared_ptr<const std::string> text;
    owner_->run([&] {
        offer = owner_->clipboard_offer.load();
        if (!owner_->offers[0]) return;
        const Atom utf8 = intern(owner_->display.get(), "UTF8_STRING");
        for (const auto& target : owner_->offers[0]->targets)
            if (target.atom == utf8 && !target.encode_from_utf8) text = target.data;
    });
    std::lock_guard lock(paste_mutex_);
    if (offer == 0) {
        noted_paste_.reset();  // nothing of ours was pasted
        return;
    }
    noted_paste_ = NotedPaste{std::this_thread::get_id(), offer, std::move(text), std::move(watch)};
}

bool X11Pasteboard::pasted_into_client_owns(const NotedPaste& paste) {
    std::lock_guard lock(reader_->mutex);
    const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->clipboard);
    return owner != None && paste.watch.of_pasted_into_client(owner);
}

bool X11Pasteboard::pasted_text_put_back(const NotedPaste& paste) {
    if (!paste.text || !pasted_into_client_owns(paste)) return false;
    std::lock_guard lock(reader_->mutex);
    return reader_->text(reader_->clipboard) == *paste.text;
}

bool X11Pasteboard::wait_out_paste_dialog() {
    std::optional<NotedPaste> paste;
    {
        std::lock_guard lock(paste_mutex_);
        if (left_alone_for_ == std::this_thread::get_id()) left_alone_for_.reset();
        if (!noted_paste_ || noted_paste_->thread != std::this_thread::get_id()) return true;
        paste = std::move(noted_paste_);
        noted_paste_.reset();
    }
    const auto still_ours = [&] { return owner_->clipboard_offer.load() == paste->offer; };
    // Not our pasted contents any more: an ordinary clear.
    if (!still_ours()) return true;
    const auto dialog = paste->watch.front_dialog();
    if (!dialog) return true;
    // The terminal reads the clipboard again when the user answers; until
    // then it must still hold what was pasted.
    const auto deadline = SteadyClock::now() + PASTE_DIALOG_LIMIT;
    // Another application's copy while the question is up wins at once; the
    // pasted-into one's own writes are part of its answer.
    const auto in_play = [&] { return still_ours() || pasted_into_client_owns(*paste); };
    while (paste->watch.shown(*dialog) && SteadyClock::now() < deadline && in_play())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (in_play()) {
        std::this_thread::sleep_for(PASTE_DIALOG_SETTLE);
        if (still_ours() || pasted_text_put_back(*paste)) return true;
    }
    std::lock_guard lock(paste_mutex_);
    left_alone_for_ = std::this_thread::get_id();
    return false;
}

bool X11Pasteboard::write_left_alone() {
    std::lock_guard lock(paste_mutex_);
    if (left_alone_for_ != std::this_thread::get_id()) return false;
    left_alone_for_.reset();
    return true;
}

void X11Pasteboard::clear() {
    // Somebody else wrote while a paste's dialog was up: theirs wins.
    if (!wait_out_paste_dialog()) return;
    owner_->run([this] {
        owner_->set_owner(owner_->clipboard, std::nullopt);
        return_primary();
    });
}

void X11Pasteboard::write_items(const std::vector<SnapshotItem>& items) {
    if (write_left_alone()) return;
    // The clipboard holds one item: several are merged, the first of each type winning.
    std::vector<const PasteboardEntry*> entries;
    for (const auto& item : items)
        for (const auto& entry : item.entries)
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const PasteboardEntry* e) { return e->type_name == entry.type_name; }))
                entries.push_back(&entry);
    std::vector<std::string> names;
    for (const auto* entry : entries) names.push_back(entry->type_name);
    const auto carrier = carrier_of(names);
    owner_->run([&] {
        Display* d = owner_->display.get();
        std::shared_ptr<const std::string> text;
        if (carrier) {
            const auto* entry = *std::find_if(entries.begin(), entries.end(),
                                              [&](const PasteboardEntry* e) { return e->type_name == *carrier; });
            text = std::make_shared<const std::string>(decode_text(d, text_target(*carrier)->encoding, entry->data));
        }
        Owner::Offer offer;
        for (const auto* entry : entries) {
            const Atom atom = intern(d, entry->type_name.c_str());
            const TextTarget* as_text = text_target(entry->type_name);
            if (as_text && text && entry->type_name != *carrier) {
                const Atom type = intern(d, std::string(as_text->reply_type).c_str());
                offer.targets.push_back({atom, type, text, as_text->encoding});
            } else {
                const Atom type = as_text ? intern(d, std::string(as_text->reply_type).c_str()) : atom;
                offer.targets.push_back({atom, type, std::make_shared<const std::string>(entry->data), std::nullopt});
            }
        }
        owner_->set_owner(owner_->clipboard, std::move(offer));
    });
}

void X11Pasteboard::write_text(std::string_view text, bool transient) {
    if (write_left_alone()) return;
    auto data = std::make_shared<const std::string>(text);
    owner_->run([this, data, transient] {
        owner_->set_owner(owner_->clipboard, plain_text_offer(owner_->display.get(), data, transient));
    });
}

std::int64_t X11Pasteboard::change_count() { return owner_->count.load(); }

std::optional<std::string> X11Pasteboard::read_text() {
    std::lock_guard lock(reader_->mutex);
    return reader_->text(reader_->clipboard);
}

bool X11Pasteboard::copy_primary_to_clipboard(const std::function<bool(unsigned long owner)>& owned_by_front) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(reader_->mutex);
        const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->primary);
        // Left over from another application, or from an earlier paste of
        // ours: not what is selected in the front one.
        if (owner == None || !owned_by_front(owner)) return false;
        text = reader_->text(reader_->primary);
    }
    if (!text) return false;
    auto data = std::make_shared<const std::string>(std::move(*text));
    owner_->run([this, data] { owner_->set_owner(owner_->clipboard, plain_text_offer(owner_->display.get(), data, false)); });
    return true;
}

bool X11Pasteboard::lend_clipboard_to_primary() {
    std::optional<std::string> text, before;
    {
        std::lock_guard lock(reader_->mutex);
        text = reader_->text(reader_->clipboard);
        if (!text) return false;
        before = reader_->text(reader_->primary);
    }
    auto data = std::make_shared<const std::string>(std::move(*text));
    owner_->run([this, data, &before] {
        // A loan still out keeps what PRIMARY held before the first one:
        // what it holds now is only our own lent text.
        const bool still_lent = owner_->offers[1] && owner_->offers[1]->lent;
        Owner::Offer offer = plain_text_offer(owner_->display.get(), data, true);
        offer.lent = true;
        owner_->set_owner(owner_->primary, std::move(offer));
        if (!still_lent) owner_->primary_before_loan = std::move(before);
    });
    return true;
}

// Owner thread. PRIMARY goes back to what it held before the loan, unless
// somebody has selected something since, which wins.
void X11Pasteboard::return_primary() {
    auto& lent = owner_->offers[1];
    if (lent && lent->lent) {
        std::optional<Owner::Offer> back;
        if (owner_->primary_before_loan)
            back = plain_text_offer(owner_->display.get(),
                                    std::make_shared<const std::string>(std::move(*owner_->primary_before_loan)), false);
        owner_->set_owner(owner_->primary, std::move(back));
    }
    owner_->primary_before_loan.reset();
}

}  // namespace lumeran::x11
