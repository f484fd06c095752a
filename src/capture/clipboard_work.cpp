/*
 * Keeps a register, shared under one mutex, of the pasteboard snapshots held by running captures
 * and paste-backs. Workers add and remove entries; shutdown closes the register, waits for it to
 * empty, and otherwise restores one snapshot itself.
 */
#include "capture/clipboard_work.h"

#include "capture/pasteboard.h"

namespace lumeran {

std::uint64_t begin_clipboard_work(const AppHandle& app, std::shared_ptr<const PasteboardSnapshot> saved) {
    ClipboardWork& work = *app->clipboard_work;
    std::lock_guard lock(work.mutex);
    if (work.ending) return 0;
    const std::uint64_t id = work.next_id++;
    work.open.emplace(id, std::move(saved));
    return id;
}

void end_clipboard_work(const AppHandle& app, std::uint64_t id) {
    ClipboardWork& work = *app->clipboard_work;
    {
        std::lock_guard lock(work.mutex);
        // Erasing an id that the shutdown has already cleared does nothing, so a late worker may
        // still call this.
        work.open.erase(id);
    }
    work.changed.notify_all();
}

bool clipboard_work_ending(const AppHandle& app) {
    ClipboardWork& work = *app->clipboard_work;
    std::lock_guard lock(work.mutex);
    return work.ending;
}

void finish_clipboard_work(const AppHandle& app, std::chrono::milliseconds limit) {
    ClipboardWork& work = *app->clipboard_work;
    std::shared_ptr<const PasteboardSnapshot> oldest;
    {
        std::unique_lock lock(work.mutex);
        work.ending = true;
        // Real time, not the platform's clock: the work runs on its own threads.
        if (work.changed.wait_for(lock, limit, [&] { return work.open.empty(); })) return;
        // The timed-out wait returns with the lock held and the predicate false, so there is an
        // entry to read. A later snapshot could hold an earlier worker's temporary text.
        oldest = work.open.begin()->second;
        work.open.clear();
    }
    // Runs unlocked, so workers asking whether the end has come are not held up; the shared
    // pointer keeps the snapshot alive after the clear.
    restore_pasteboard(app->platform, *oldest);
}

}  // namespace lumeran
