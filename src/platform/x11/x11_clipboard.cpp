#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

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
    static const std::vector<std::string> targets{"UTF8_STRING", "text/plain;charset=utf-8", "text/rtf",
                                                  "text/html",   "image/png",                "image/tiff",
                                                  "text/uri-list"};
    return targets;
}

// ---------------------------------------------------------------------------
// The owner: serves what we put on the clipboard and counts changes of owner.

struct X11Pasteboard::Owner {
    struct Offer {
        std::vector<std::pair<Atom, std::shared_ptr<const std::string>>> targets;
        Time since = CurrentTime;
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
    Atom clipboard = None, targets = None, timestamp = None, multiple = None, incr = None, atom_pair = None,
         clipboard_manager = None, save_targets = None, stamp_property = None, save_property = None;
    int fixes_event_base = 0;
    std::size_t chunk_bytes = INCR_THRESHOLD_BYTES;
    std::atomic<std::int64_t> count{0};

    std::thread thread;
    int wake_fd = -1;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool stopping = false;  // owner thread only

    std::optional<Offer> offer;  // owner thread only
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
    void set_owner(std::optional<Offer> next) {
        Display* d = display.get();
        const Time time = server_time();
        XSetSelectionOwner(d, clipboard, next ? window : None, time);
        if (next && XGetSelectionOwner(d, clipboard) == window) {
            next->since = time;
            offer = std::move(next);
        } else {
            offer.reset();
        }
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
                if (event.xselectionclear.selection == clipboard && offer && event.xselectionclear.time >= offer->since)
                    offer.reset();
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
        const bool ours = offer && request.selection == clipboard &&
                          (request.time == CurrentTime || request.time >= offer->since);
        if (ours && convert(request.requestor, request.target, property, true)) reply.xselection.property = property;
        ErrorTrap trap(d);
        XSendEvent(d, request.requestor, False, NoEventMask, &reply);
        (void)trap.finish();  // a requestor that is gone needs no answer
    }

    bool convert(Window requestor, Atom target, Atom property, bool allow_multiple) {
        Display* d = display.get();
        ErrorTrap trap(d);
        if (target == targets) {
            // SAVE_TARGETS tells clipboard managers that we hand over at exit.
            std::vector<long> list{static_cast<long>(targets), static_cast<long>(timestamp),
                                   static_cast<long>(multiple), static_cast<long>(save_targets)};
            for (const auto& [atom, data] : offer->targets) list.push_back(static_cast<long>(atom));
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        } else if (target == timestamp) {
            const long time = static_cast<long>(offer->since);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
        } else if (target == multiple) {
            if (!allow_multiple) return false;
            (void)trap.finish();
            auto pairs = read_property(d, requestor, property);
            if (!pairs || pairs->format != 32) return false;
            auto list = pairs->items32;
            for (std::size_t i = 0; i + 1 < list.size(); i += 2)
                if (!convert(requestor, static_cast<Atom>(list[i]), static_cast<Atom>(list[i + 1]), false))
                    list[i + 1] = None;
            ErrorTrap write_trap(d);
            XChangeProperty(d, requestor, property, atom_pair, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            return write_trap.finish() == Success;
        } else {
            auto it = std::find_if(offer->targets.begin(), offer->targets.end(),
                                   [&](const auto& entry) { return entry.first == target; });
            if (it == offer->targets.end()) return false;
            const auto& data = it->second;
            if (data->size() > chunk_bytes) {
                const long size = static_cast<long>(data->size());
                XSelectInput(d, requestor, PropertyChangeMask);
                XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                if (trap.finish() != Success) return false;
                transfers.push_back({requestor, property, target, data, 0, SteadyClock::now()});
                return true;
            }
            XChangeProperty(d, requestor, property, target, 8, PropModeReplace,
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
    Atom clipboard = None, targets = None, incr = None, property = None, utf8 = None, plain_utf8 = None;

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

    Read convert(Atom target, std::size_t limit, std::vector<long>* atoms = nullptr) {
        Display* d = display.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(d, window, PropertyChangeMask);
        Read result = convert_into(window, target, limit, atoms);
        // Destroying the window also ends an INCR transfer that we give up.
        XDestroyWindow(d, window);
        XSync(d, False);
        XEvent stale;
        while (XPending(d) > 0) XNextEvent(d, &stale);
        return result;
    }

    Read convert_into(Window window, Atom target, std::size_t limit, std::vector<long>* atoms) {
        Display* d = display.get();
        XConvertSelection(d, clipboard, target, property, window, CurrentTime);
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
    reader->targets = intern(r, "TARGETS");
    reader->incr = intern(r, "INCR");
    reader->property = intern(r, "_LUMERAN_CLIPBOARD");
    reader->utf8 = intern(r, "UTF8_STRING");
    reader->plain_utf8 = intern(r, "text/plain;charset=utf-8");
    pasteboard->reader_ = std::move(reader);
    return pasteboard;
}

X11Pasteboard::~X11Pasteboard() = default;

const std::vector<std::string>& X11Pasteboard::snapshot_types() const { return clipboard_snapshot_targets(); }

std::vector<std::vector<std::string>> X11Pasteboard::item_types() {
    std::lock_guard lock(reader_->mutex);
    Display* d = reader_->display.get();
    if (XGetSelectionOwner(d, reader_->clipboard) == None) return {};
    std::vector<long> atoms;
    auto read = reader_->convert(reader_->targets, SIZE_MAX, &atoms);
    if (read.kind != PasteboardData::Kind::bytes || atoms.empty()) return {};
    std::vector<std::string> names;
    for (long atom : atoms) {
        std::string name = atom_name(d, static_cast<Atom>(atom));
        if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(std::move(name));
    }
    // The clipboard has a single item.
    return {names};
}

PasteboardData X11Pasteboard::data_for_type(std::size_t item, const std::string& type, std::size_t limit) {
    if (item != 0) return {};
    std::lock_guard lock(reader_->mutex);
    Display* d = reader_->display.get();
    const Atom target = XInternAtom(d, type.c_str(), True);
    if (target == None) return {};
    auto read = reader_->convert(target, limit);
    return {read.kind, std::move(read.bytes), read.size};
}

void X11Pasteboard::clear() {
    owner_->run([this] { owner_->set_owner(std::nullopt); });
}

void X11Pasteboard::write_items(const std::vector<SnapshotItem>& items) {
    // The clipboard holds one item: several are merged, the first of each type winning.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries;
    for (const auto& item : items)
        for (const auto& entry : item.entries)
            if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entry.type_name; }))
                entries.emplace_back(entry.type_name, std::make_shared<const std::string>(entry.data));
    owner_->run([this, &entries] {
        Owner::Offer offer;
        for (auto& [name, data] : entries) offer.targets.emplace_back(intern(owner_->display.get(), name.c_str()), data);
        owner_->set_owner(std::move(offer));
    });
}

void X11Pasteboard::write_text(std::string_view text, bool transient) {
    auto data = std::make_shared<const std::string>(text);
    owner_->run([this, data, transient] {
        Display* d = owner_->display.get();
        Owner::Offer offer;
        offer.targets.emplace_back(intern(d, "UTF8_STRING"), data);
        offer.targets.emplace_back(intern(d, "text/plain;charset=utf-8"), data);
        if (transient) {
            // The macOS marker for pasteboard history tools, and the one X11
            // clipboard managers honour.
            offer.targets.emplace_back(intern(d, TRANSIENT_TYPE), std::make_shared<const std::string>());
            offer.targets.emplace_back(intern(d, PASSWORD_HINT_TYPE), std::make_shared<const std::string>("secret"));
        }
        owner_->set_owner(std::move(offer));
    });
}

std::int64_t X11Pasteboard::change_count() { return owner_->count.load(); }

std::optional<std::string> X11Pasteboard::read_text() {
    std::lock_guard lock(reader_->mutex);
    for (Atom target : {reader_->utf8, reader_->plain_utf8}) {
        auto read = reader_->convert(target, SIZE_MAX);
        if (read.kind == PasteboardData::Kind::bytes) return std::move(read.bytes);
    }
    return std::nullopt;
}

}  // namespace lumeran::x11
