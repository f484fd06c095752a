/*
 * Serves the contents the program puts on CLIPBOARD and PRIMARY from a single thread that owns the
 * X connection, the offers and the running transfers. Other threads reach that state by queueing
 * tasks with post() or run(); loop() runs them, then handles X events and drops idle transfers.
 * set_owner() installs an offer, process_events() passes requests for it to answer(), and
 * convert() writes the data onto the requestor's window, in pieces driven by continue_transfer()
 * when it is large. The change count and the current offer's number are atomics, so they can be
 * read without a task. When the loop ends or the process exits, hand_over() asks a clipboard
 * manager to take the contents.
 */
#include "platform/x11/x11_clipboard_owner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>

#include "platform/x11/x11_clipboard_common.h"
#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

// Null for a selection other than the two served here. set_owner() dereferences the result
// unchecked, so it may be called only with CLIPBOARD or PRIMARY.
auto X11Pasteboard::Owner::offer_of(Atom selection) -> std::optional<Offer>* {
    if (selection == clipboard) return &offers[0];
    if (selection == primary) return &offers[1];
    return nullptr;
}

std::mutex& X11Pasteboard::Owner::live_mutex() {
    static std::mutex mutex;
    return mutex;
}

auto X11Pasteboard::Owner::live() -> std::vector<Owner*>& {
    static std::vector<Owner*> owners;
    return owners;
}

void X11Pasteboard::Owner::remember_at_exit(Owner* owner) {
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

// Blocks while the exit handler runs, as that holds the same mutex throughout; an owner is
// therefore not destroyed while the handler still uses it.
void X11Pasteboard::Owner::forget_at_exit(Owner* owner) {
    std::lock_guard lock(live_mutex());
    auto& all = live();
    all.erase(std::remove(all.begin(), all.end(), owner), all.end());
}

void X11Pasteboard::Owner::hand_over_all_at_exit() {
    std::lock_guard lock(live_mutex());
    for (Owner* owner : live()) {
        // Shared with the task because the wait below can time out: the task may then set the
        // promise after this iteration's locals are gone.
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

// Leaves the exit list first, so that the handler cannot pick up an owner being destroyed. The
// thread is no longer joinable if the handler has already joined it.
X11Pasteboard::Owner::~Owner() {
    forget_at_exit(this);
    if (thread.joinable()) {
        post([this] { stopping = true; });
        thread.join();
    }
}

void X11Pasteboard::Owner::post(std::function<void()> task) {
    {
        std::lock_guard lock(queue_mutex);
        queue.push_back(std::move(task));
    }
    // The task is queued before the wake-up, so a loop woken by this write finds it.
    const std::uint64_t one = 1;
    (void)!write(wake_fd.get(), &one, sizeof one);
}

// The task may capture the caller's locals by reference, since this returns only after it has run.
// Calling it on the owner thread would deadlock: the loop could not reach the new task while
// waiting here.
void X11Pasteboard::Owner::run(std::function<void()> task) {
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        task();
        done.set_value();
    });
    finished.wait();
}

void X11Pasteboard::Owner::loop() {
    const int x_fd = ConnectionNumber(display.get());
    while (!stopping) {
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
        // With a transfer running, the loop wakes at least once a second so that
        // expire_transfers() notices a requestor that has gone silent; otherwise it sleeps until
        // an event or a task arrives.
        const int timeout_ms = transfers.empty() ? -1 : 1000;
        poll(fds, 2, timeout_ms);
        // Resets the wake-up counter before the queue is drained, so a task posted later makes the
        // next poll return at once. The read also happens when only the X connection woke the
        // loop, which needs a non-blocking descriptor.
        std::uint64_t ignored;
        (void)!read(wake_fd.get(), &ignored, sizeof ignored);
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(queue_mutex);
                if (queue.empty()) break;
                task = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without the queue lock, so a task may itself call post().
            task();
        }
        process_events();
        expire_transfers();
    }
    hand_over();
}

Time X11Pasteboard::Owner::server_time() {
    Display* d = display.get();
    // Appending zero bytes leaves the property as it is but still makes the server send a
    // PropertyNotify carrying its time.
    XChangeProperty(d, window, stamp_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    PropertyMatch match{window, stamp_property, false};
    if (wait_for_event(d, event, is_property_notice, reinterpret_cast<XPointer>(&match),
                       SteadyClock::now() + READ_STEP_TIMEOUT))
        return event.xproperty.time;
    return CurrentTime;
}

// An empty next gives the selection up. If the server does not make our window the owner, the slot
// ends up empty, so nothing is served that we do not own.
void X11Pasteboard::Owner::set_owner(Atom selection, std::optional<Offer> next) {
    Display* d = display.get();
    std::optional<Offer>& offer = *offer_of(selection);
    const Time time = server_time();
    // Requests that reached the server before this change are answered
    // from what they asked for, not from what comes next: a paste made
    // just before a restore must not get the restored contents.
    process_events();
    XSetSelectionOwner(d, selection, next ? window : None, time);
    // The server silently ignores a request whose time is older than the last ownership change, so
    // only asking back shows whether it took effect.
    if (next && XGetSelectionOwner(d, selection) == window) {
        next->since = time;
        offer = std::move(next);
    } else {
        offer.reset();
    }
    // Numbers are not reused: the first offer is 1, giving it up stores 0, and the next one is 2.
    // A thread that remembered 1 can thus tell that its offer is gone.
    if (selection == clipboard) clipboard_offer.store(offer ? ++offers_made : 0);
    XSync(d, False);
    process_events();
}

void X11Pasteboard::Owner::process_events() {
    Display* d = display.get();
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == fixes_event_base + XFixesSelectionNotify) {
            auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
            // Counts our own changes as well as those of other clients.
            if (notify.selection == clipboard) count.fetch_add(1);
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == SelectionClear) {
            auto* offer = offer_of(event.xselectionclear.selection);
            // A clear that is older than the present offer belongs to an earlier ownership and
            // must not drop it: with since at 500, a clear at 450 is ignored and one at 500 or
            // later counts.
            if (offer && *offer && event.xselectionclear.time >= (*offer)->since) {
                offer->reset();
                if (event.xselectionclear.selection == clipboard) clipboard_offer.store(0);
            }
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            continue_transfer(event.xproperty.window, event.xproperty.atom);
        } else if (event.type == SelectionNotify && event.xselection.selection == clipboard_manager) {
            // A refusal, which arrives with property None, ends the wait in hand_over() just as a
            // success does.
            handover_answered = true;
        }
    }
}

void X11Pasteboard::Owner::answer(const XSelectionRequestEvent& request) {
    Display* d = display.get();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // None tells the requestor that the conversion was refused; it stays so unless convert()
    // succeeds.
    reply.xselection.property = None;
    // Obsolete requestors name no property: the target's name is used.
    const Atom property = request.property == None ? request.target : request.property;
    auto* offer = offer_of(request.selection);
    // A request timed before we became owner was meant for the previous contents and is refused:
    // with since at 5000, one at 4990 fails. CurrentTime carries no time to compare and is
    // accepted.
    const bool ours = offer && *offer && (request.time == CurrentTime || request.time >= (*offer)->since);
    if (ours && convert(**offer, request.requestor, request.target, property, true)) {
        reply.xselection.property = property;
        // A paste asks for the contents; a list of targets or the time of
        // ownership is only a look at them.
        auto& asked_by = (*offer)->asked_by;
        if (request.target != targets && request.target != timestamp && asked_by.size() < 64 &&
            std::find(asked_by.begin(), asked_by.end(), request.requestor) == asked_by.end())
            asked_by.push_back(request.requestor);
    }
    ErrorTrap trap(d);
    XSendEvent(d, request.requestor, False, NoEventMask, &reply);
    (void)trap.finish();  // a requestor that is gone needs no answer
}

// Writes the answer for one target onto the requestor's property and returns false if the target
// is not offered or the write fails, for example because the window is gone. Format 32 data is
// passed as an array of long, as Xlib expects even where long has 64 bits.
bool X11Pasteboard::Owner::convert(const Offer& offer, Window requestor, Atom target, Atom property,
                                   bool allow_multiple) {
    Display* d = display.get();
    ErrorTrap trap(d);
    if (target == targets) {
        // SAVE_TARGETS tells clipboard managers that we hand over at exit.
        std::vector<long> list{static_cast<long>(targets), static_cast<long>(timestamp), static_cast<long>(multiple),
                               static_cast<long>(save_targets)};
        for (const auto& offered : offer.targets) list.push_back(static_cast<long>(offered.atom));
        XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (target == timestamp) {
        const long time = static_cast<long>(offer.since);
        XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
    } else if (target == multiple) {
        // A MULTIPLE inside a MULTIPLE is refused, which limits the recursion to one level.
        if (!allow_multiple) return false;
        (void)trap.finish();
        auto pairs = read_property(d, requestor, property);
        if (!pairs || pairs->format != 32) return false;
        auto list = pairs->items32;
        // The list holds pairs of target and property. A pair that fails gets None as its
        // property, so {A, p, B, q} with B refused goes back as {A, p, B, None}.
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
        // Data of exactly chunk_bytes still goes out in one write; one byte more starts an INCR
        // transfer.
        if (data->size() > chunk_bytes) {
            const long size = static_cast<long>(data->size());
            // Selected before the header is written and the reply sent, so that the requestor's
            // deletion of the header, which asks for the first piece, is not missed.
            XSelectInput(d, requestor, PropertyChangeMask);
            XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            if (trap.finish() != Success) return false;
            // The transfer shares ownership of the bytes, so it can finish even after the offer
            // has been replaced.
            transfers.push_back({requestor, property, type, data, 0, SteadyClock::now()});
            return true;
        }
        XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
    }
    return trap.finish() == Success;
}

void X11Pasteboard::Owner::continue_transfer(Window requestor, Atom property) {
    auto it = std::find_if(transfers.begin(), transfers.end(),
                           [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    if (it == transfers.end()) return;
    Display* d = display.get();
    const std::size_t left = it->data->size() - it->offset;
    // With pieces of 262144 bytes, 600000 bytes go out as 262144, 262144, 75712 and then 0; the
    // empty piece tells the requestor that the data is complete.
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

void X11Pasteboard::Owner::finish_transfer(std::vector<Transfer>::iterator it) {
    // Copied because the erase invalidates the iterator.
    const Window requestor = it->requestor;
    transfers.erase(it);
    // The event mask applies to the whole window, so it stays while another transfer to the same
    // requestor needs its deletions.
    const bool still_used =
        std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
        ErrorTrap trap(display.get());
        XSelectInput(display.get(), requestor, NoEventMask);
        (void)trap.finish();
    }
}

void X11Pasteboard::Owner::expire_transfers() {
    const auto now = SteadyClock::now();
    for (auto it = transfers.begin(); it != transfers.end();) {
        if (now - it->last_activity > TRANSFER_IDLE_LIMIT) {
            finish_transfer(it);
            // Erasing invalidates the iterators, so the scan starts over; each restart follows a
            // removal, so it ends.
            it = transfers.begin();
        } else {
            ++it;
        }
    }
}

void X11Pasteboard::Owner::hand_over() {
    // The exit handler's task calls this, and loop() calls it again on its way out; the second
    // call must not repeat the wait.
    if (handed_over) return;
    handed_over = true;
    Display* d = display.get();
    const std::optional<Offer>& offer = offers[0];
    // Only CLIPBOARD is handed over; an offer on PRIMARY ends with the process.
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
        // The manager fetches the targets through ordinary requests, so events must be served
        // during the wait. The short timeout also picks up events Xlib has already read into its
        // queue, which poll cannot see.
        poll(&fd, 1, 50);
        process_events();
    }
}

}  // namespace lumeran::x11
