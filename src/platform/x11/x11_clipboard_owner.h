#pragma once
// The clipboard's owner: a thread with a connection and a window of its own
// that serves what we put on CLIPBOARD and PRIMARY, answers every target
// with INCR for large ones, hands the contents to a clipboard manager at
// exit, and counts every change of owner.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "platform/x11/x11_clipboard_common.h"
#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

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
        // The windows that have asked for its contents (not only for its
        // list of targets), each once, the first few only.
        std::vector<Window> asked_by;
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
    Atom clipboard = None, primary = None, targets = None, timestamp = None, multiple = None, incr = None,
         atom_pair = None, clipboard_manager = None, save_targets = None, stamp_property = None, save_property = None;
    int fixes_event_base = 0;
    std::size_t chunk_bytes = INCR_THRESHOLD_BYTES;
    std::atomic<std::int64_t> count{0};
    // Which of our clipboard offers is on the clipboard now (0: none of
    // ours), so that other threads can tell whether it is still the one they
    // knew; set on the owner thread only.
    std::atomic<std::uint64_t> clipboard_offer{0};
    std::uint64_t offers_made = 0;

    std::thread thread;
    FileDescriptor wake_fd;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool stopping = false;  // owner thread only

    // What we own of CLIPBOARD and of PRIMARY; owner thread only.
    std::optional<Offer> offers[2];
    // The text PRIMARY held before it was lent (see Offer::lent); owner thread only.
    std::optional<std::string> primary_before_loan;

    std::optional<Offer>* offer_of(Atom selection);
    std::vector<Transfer> transfers;
    bool handover_answered = false;
    bool handed_over = false;

    // A process that ends through exit() or quick_exit() never destroys the owner: the hand-over
    // then runs from an exit handler, on the owner thread that is still alive.
    static std::mutex& live_mutex();
    static std::vector<Owner*>& live();
    static void remember_at_exit(Owner* owner);
    static void forget_at_exit(Owner* owner);
    static void hand_over_all_at_exit();

    ~Owner();

    void post(std::function<void()> task);

    // Runs the task on the owner thread and waits for it.
    void run(std::function<void()> task);

    void loop();

    // A server timestamp for the ownership request, from a property change
    // on our own window (ownership with CurrentTime is refused by clients
    // that check the time of a conversion).
    Time server_time();

    // Sets the owner and waits until the server has handled it, so that the
    // change count includes this change by the time the caller goes on.
    void set_owner(Atom selection, std::optional<Offer> next);

    void process_events();

    void answer(const XSelectionRequestEvent& request);

    bool convert(const Offer& offer, Window requestor, Atom target, Atom property, bool allow_multiple);

    // The requestor deleted the property: it is ready for the next piece.
    void continue_transfer(Window requestor, Atom property);

    void finish_transfer(std::vector<Transfer>::iterator it);

    void expire_transfers();

    // What we own is lost when the process ends, unless a clipboard manager
    // takes a copy: ask it to, and serve it for a short while. Once only.
    void hand_over();
};

}  // namespace lumeran::x11
