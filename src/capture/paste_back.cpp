#include "capture/paste_back.h"

#include <cstdint>

#include "base/detached_thread.h"
#include "core/diagnostics.h"
#include "capture/clipboard_work.h"
#include "capture/pasteboard.h"
#include "capture/poll_wait.h"
#include "base/unicode_text.h"
#include "core/windows.h"

namespace lumeran {

Status start_replace_thread(AppHandle app, std::string text) {
    // One paste-back at a time. A second accept while one runs (Return held
    // down and repeating, a double click) would save the first one's
    // transient text as "the user's" pasteboard and put that back at its
    // end, losing the user's own; it is dropped and pastes nothing.
    if (app->paste_back_running->exchange(true)) return {};
    const auto running = app->paste_back_running;
    Status started =
        start_detached_thread(WORKER_THREAD_STACK_BYTES, [app = std::move(app), text = std::move(text)]() mutable {
            replace_thread_main(std::move(app), std::move(text));
        });
    if (!started) running->store(false);
    return started;
}

void replace_thread_main(AppHandle app, std::string text) {
    replace_selection_worker(app, text);
    app->paste_back_running->store(false);
    app.reset();
}

void replace_selection_worker(const AppHandle& app, const std::string& text) {
    Platform& platform = app->platform;
    Keyboard& keyboard = platform.keyboard;

    // Return or keypad Enter still down would reach the other application
    // together with the paste; Caps Lock is not a held key and does not count.
    // The paste-back goes on after the limit whatever the keys show.
    const auto accepting_keys_up = [&] {
        return !keyboard.key_down(KEY_RETURN) && !keyboard.key_down(KEY_KEYPAD_ENTER);
    };
    (void)poll_until(platform.clock, CONFIRM_KEYS_WAIT_LIMIT_MS,
                     [&] { return accepting_keys_up() && (keyboard.modifier_flags() & MODIFIER_FLAGS_MASK) == 0; });
    auto snapshot = std::make_shared<const PasteboardSnapshot>(snapshot_pasteboard(platform));
    // The application is ending: nothing is pasted over the user's contents.
    const std::uint64_t work = begin_clipboard_work(app, snapshot);
    if (work == 0) return;
    // Still held, Return repeats: once the pop-up is gone each repeat would
    // type a line break into the application in front, over the selection.
    // The keyboard is held from every window, before the hides, until the
    // key is let go; the paste goes out after that.
    const bool holding = !accepting_keys_up() && keyboard.hold_keyboard();
    const std::int64_t expected = write_pasteboard_text(platform, text, true);

    // Both hides are queued to the main thread in this order; a pop-up that
    // fails to hide does not stop the paste.
    (void)hide_popup_window(app);
    hide_app_on_main_thread(app);
    platform.clock.sleep_for(PASTE_DELAY_MS);
    if (holding) {
        (void)poll_until(platform.clock, HELD_KEY_WAIT_LIMIT_MS, accepting_keys_up);
        keyboard.release_keyboard();
    }

    std::optional<std::uint64_t> source;
    {
        std::lock_guard lock(app->capture_source->mutex);
        source = app->capture_source->window;
    }
    // The paste key goes to whichever window is in front: into another
    // application's document, or typed into a terminal's program, if the one
    // the text came from has gone. The window manager may take a moment to
    // bring it back.
    if (source && !poll_until(platform.clock, SOURCE_WINDOW_WAIT_LIMIT_MS,
                              [&] { return platform.workspace.front_window() == source; })) {
        const bool closed = !platform.workspace.window_shown(*source);
        // As typing mode copies: the user's own contents give way to the text.
        (void)write_pasteboard_text(platform, text, false);
        append_diagnostics_line(app, "replace: " + frontmost_bundle_id(platform) +
                                         " chars=" + std::to_string(count_scalar_values(text)) +
                                         (closed ? " not pasted: the window it was taken from is closed"
                                                 : " not pasted: another window is in front"));
        // Nothing of the user's is to come back: the text stays.
        end_clipboard_work(app, work);
        (void)show_popup_copied(app);  // the text is on the pasteboard whether or not the notice shows
        return;
    }

    append_diagnostics_line(
        app, "replace: " + frontmost_bundle_id(platform) + " chars=" + std::to_string(count_scalar_values(text)));
    post_command_key(platform, KEY_V);
    platform.clock.sleep_for(RESTORE_DELAY_MS);
    // A busy application reads the pasted text only once it gets to the key:
    // the user's contents come back after it has asked for the text, or at
    // the latest PASTE_TAKEN_LIMIT_MS after the key.
    (void)poll_until(platform.clock, PASTE_TAKEN_LIMIT_MS - RESTORE_DELAY_MS,
                     [&] { return platform.pasteboard.paste_taken() || clipboard_work_ending(app); });

    // A different count means somebody else has put something new on the
    // pasteboard since our write, and theirs wins over the saved contents;
    // unless what is there is our own text again, which a clipboard manager
    // takes over as soon as it appears.
    if (platform.pasteboard.change_count() == expected ||
        platform.pasteboard.read_text(SNAPSHOT_LIMIT_BYTES) == std::optional<std::string>(text))
        restore_pasteboard(platform, *snapshot);
    end_clipboard_work(app, work);
}

}  // namespace lumeran
