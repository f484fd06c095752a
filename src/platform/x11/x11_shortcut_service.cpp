/*
 * Grabs key combinations on the root window and reports their presses and releases to a handler on
 * the main thread. Each service has its own X connection and a watcher thread that sleeps in
 * poll() on that connection and on an eventfd. Callers change the grabs under the same mutex the
 * watcher takes to read events, then write to the eventfd so that it looks at the queue again. A
 * process-wide set of live services lets end_shortcut_key_grabs reach them all.
 */
#include "platform/x11/x11_shortcut_service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_keys.h"

namespace lumeran::x11 {

namespace {

class X11ShortcutService;

std::mutex& services_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Pointers here are not owned. A service adds itself once its display is open and removes itself
// first thing in its destructor; access needs services_mutex().
std::set<X11ShortcutService*>& services() {
    static std::set<X11ShortcutService*> all;
    return all;
}

// The modifiers are stored without the Caps Lock and Num Lock bits, which variants() adds for each
// grab and handle_key strips from each event.
struct Binding {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned int modifiers;
};

class X11ShortcutService : public ShortcutService {
public:
    // When the display cannot be opened the object still exists, but with no watcher and no entry
    // in services(); its requests then return the stored error text.
    explicit X11ShortcutService(Shell& shell) : shell_(shell) {
        auto display = open_display();
        if (!display) {
            open_error_ = display.error().text;
            return;
        }
        display_ = std::move(display).value();
        Display* d = display_.get();
        root_ = DefaultRootWindow(d);
        alt_mask_ = alt_mask(d);
        super_mask_ = super_mask(d);
        num_lock_mask_ = modifier_mask_of(d, {XK_Num_Lock});
        // A held key then repeats presses only, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        // Non-blocking, because the watcher reads it after every poll, also when only the X
        // connection had something to say.
        wake_fd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        {
            std::lock_guard lock(services_mutex());
            services().insert(this);
        }
        // Started last, since watch() uses the display, the masks and the eventfd at once.
        watcher_ = std::thread([this] { watch(); });
    }

    // Leaving the set comes first and waits for a running end_shortcut_key_grabs, so no other
    // thread reaches this object afterwards. The watcher is then stopped and joined before the
    // grabs are released. stopping_ is set before the write, so the wake-up finds it true.
    ~X11ShortcutService() override {
        {
            std::lock_guard lock(services_mutex());
            services().erase(this);
        }
        if (watcher_.joinable()) {
            stopping_ = true;
            const std::uint64_t one = 1;
            (void)!write(wake_fd_.get(), &one, sizeof one);
            watcher_.join();
        }
        if (display_) {
            std::lock_guard lock(mutex_);
            for (const auto& binding : bindings_) (void)ungrab(binding);
            XSync(display_.get(), False);
        }
    }

    Status register_shortcut(const Shortcut& shortcut) override {
        if (!display_) return Error{open_error_};
        std::lock_guard lock(mutex_);
        WakeOnExit wake{*this};
        Display* d = display_.get();
        auto keycode = keycode_for_w3c_code(d, shortcut.key);
        if (!keycode) return Error{"the key " + shortcut.key + " cannot be bound on this display"};
        Binding binding{shortcut, *keycode, modifiers_of(shortcut)};
        std::vector<unsigned int> done;
        for (unsigned int variant : variants()) {
            // One trap for each variant ties an error to the grab that caused it. If Caps Lock's
            // variant, the second, is refused, done holds only 0 and just that grab is undone.
            ErrorTrap trap(d);
            XGrabKey(d, binding.keycode, binding.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
            const int error = trap.finish();
            if (error != Success) {
                for (unsigned int undo : done) XUngrabKey(d, binding.keycode, binding.modifiers | undo, root_);
                XSync(d, False);
                if (error == BadAccess) return Error{"the combination is already taken by another application"};
                return Error{"the combination cannot be bound (X error " + std::to_string(error) + ")"};
            }
            done.push_back(variant);
        }
        // Compared by key code and modifier bits, which is what the server grabs. Registering the
        // same combination again replaces the old entry, so one press reports one shortcut.
        auto same = [&](const Binding& b) { return b.keycode == binding.keycode && b.modifiers == binding.modifiers; };
        bindings_.erase(std::remove_if(bindings_.begin(), bindings_.end(), same), bindings_.end());
        bindings_.push_back(std::move(binding));
        return {};
    }

    Status unregister_all_shortcuts() override {
        if (!display_) return Error{open_error_};
        std::lock_guard lock(mutex_);
        WakeOnExit wake{*this};
        auto taken = std::move(bindings_);
        bindings_.clear();
        // A key still held at this point will send a release later, which handle_key then ignores.
        pressed_.clear();
        for (const auto& binding : taken)
            if (Status status = ungrab(binding); !status) return status;
        return {};
    }

    // Calls already queued on the main thread hold their own pointer to the previous handler, so
    // they can still run it after this returns.
    void set_handler(Handler handler) override {
        std::lock_guard lock(handler_mutex_);
        handler_ = std::make_shared<Handler>(std::move(handler));
    }

    void end_active_grab() {
        if (!display_) return;
        std::lock_guard lock(mutex_);
        WakeOnExit wake{*this};
        XUngrabKeyboard(display_.get(), CurrentTime);
        // Waits until the server has processed the ungrab, so keys sent after this returns no
        // longer meet the active grab.
        XSync(display_.get(), False);
        // The release now goes to the focused window, not to us.
        pressed_.clear();
    }

private:
    // A round trip made outside the watcher may have read events into Xlib's
    // queue, where poll() no longer sees them: the watcher looks again.
    struct WakeOnExit {
        X11ShortcutService& service;
        // Declared after the lock in its callers, so it runs while mutex_ is still held; the
        // watcher may wake at once but waits for the mutex. Several writes add up in the eventfd
        // and are consumed by one read.
        ~WakeOnExit() {
            const std::uint64_t one = 1;
            (void)!write(service.wake_fd_.get(), &one, sizeof one);
        }
    };

    unsigned int modifiers_of(const Shortcut& s) const {
        unsigned int m = 0;
        if (s.shift) m |= ShiftMask;
        if (s.control) m |= ControlMask;
        if (s.alt) m |= alt_mask_;
        if (s.super) m |= super_mask_;
        return m;
    }

    // The combination must fire with Caps Lock or Num Lock on as well.
    std::vector<unsigned int> variants() const {
        // With Num Lock on 0x10 and Caps Lock on 0x02 this gives 0, 0x02, 0x10 and 0x12. Without a
        // Num Lock modifier only the first two remain, which avoids grabbing the same masks twice.
        std::vector<unsigned int> out{0, LockMask};
        if (num_lock_mask_ != 0) {
            out.push_back(num_lock_mask_);
            out.push_back(num_lock_mask_ | LockMask);
        }
        return out;
    }

    Status ungrab(const Binding& binding) {
        Display* d = display_.get();
        ErrorTrap trap(d);
        for (unsigned int variant : variants()) XUngrabKey(d, binding.keycode, binding.modifiers | variant, root_);
        if (int error = trap.finish(); error != Success)
            return Error{"the combination cannot be released (X error " + std::to_string(error) + ")"};
        return {};
    }

    void watch() {
        const int x_fd = ConnectionNumber(display_.get());
        // The flag is read after the wake-up is consumed: a wake-up read on
        // behalf of an earlier request may also have taken the stop's.
        while (!stopping_) {
            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            std::uint64_t ignored;
            (void)!read(wake_fd_.get(), &ignored, sizeof ignored);
            if (stopping_) return;
            // Filled under mutex_ but dispatched after it is released, so the shell is not called
            // while the connection is locked.
            std::vector<std::pair<Shortcut, ShortcutState>> fired;
            {
                std::lock_guard lock(mutex_);
                Display* d = display_.get();
                while (XPending(d) > 0) {
                    XEvent event;
                    XNextEvent(d, &event);
                    if (event.type == KeyPress || event.type == KeyRelease)
                        handle_key(event.xkey, fired);
                    else if (event.type == MappingNotify)
                        XRefreshKeyboardMapping(&event.xmapping);
                }
            }
            for (auto& [shortcut, state] : fired) dispatch(shortcut, state);
        }
    }

    // Runs on the watcher thread with mutex_ held. A release is matched by key code alone: if
    // Control goes up before the letter, the event's modifiers no longer fit the binding, yet the
    // release must still be reported for the shortcut that was pressed.
    void handle_key(const XKeyEvent& key, std::vector<std::pair<Shortcut, ShortcutState>>& fired) {
        const KeyCode keycode = static_cast<KeyCode>(key.keycode);
        if (key.type == KeyRelease) {
            auto it = pressed_.find(keycode);
            if (it == pressed_.end()) return;
            fired.emplace_back(it->second, ShortcutState::released);
            pressed_.erase(it);
            return;
        }
        // A repeat of a key that is still held is not a new press.
        if (pressed_.count(keycode)) return;
        // Drops Caps Lock, Num Lock and mouse button bits. Control with Caps Lock arrives as 0x06
        // and is compared as 0x04.
        const unsigned int relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
        const unsigned int state = key.state & relevant;
        const Binding* found = nullptr;
        for (const auto& binding : bindings_)
            if (binding.keycode == keycode && binding.modifiers == state) found = &binding;
        if (!found) return;
        // A copy, so the release can still be reported if the binding is replaced while the key is
        // down.
        pressed_[keycode] = found->shortcut;
        fired.emplace_back(found->shortcut, ShortcutState::pressed);
    }

    void dispatch(const Shortcut& shortcut, ShortcutState state) {
        std::shared_ptr<Handler> handler;
        {
            // The lock covers only the copy of the pointer; the queued call then keeps the handler
            // alive by itself.
            std::lock_guard lock(handler_mutex_);
            handler = handler_;
        }
        if (!handler || !*handler) return;
        // Dropped when the main loop has ended: nobody is left to handle it.
        (void)shell_.run_on_main_thread([handler, shortcut, state] { (*handler)(shortcut, state); });
    }

    Shell& shell_;
    DisplayPtr display_;
    std::string open_error_;
    Window root_ = None;
    unsigned int alt_mask_ = 0, super_mask_ = 0, num_lock_mask_ = 0;
    FileDescriptor wake_fd_;
    // Atomic because the destructor sets it without holding mutex_.
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    std::mutex mutex_;  // the connection, the bindings and the pressed keys
    std::vector<Binding> bindings_;
    std::map<KeyCode, Shortcut> pressed_;
    std::mutex handler_mutex_;
    std::shared_ptr<Handler> handler_;
};

}  // namespace

std::unique_ptr<ShortcutService> make_shortcut_service(Shell& shell) {
    return std::make_unique<X11ShortcutService>(shell);
}

// Holding the lock throughout keeps each service alive while it is used. services_mutex() is taken
// before a service's own mutex_, and new code must keep that order.
void end_shortcut_key_grabs() {
    std::lock_guard lock(services_mutex());
    for (auto* service : services()) service->end_active_grab();
}

}  // namespace lumeran::x11
