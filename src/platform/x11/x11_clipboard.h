#pragma once
// The general pasteboard on X11: the CLIPBOARD selection. Reads go through a
// requestor connection of their own; what we put on the clipboard is served
// by an owner thread with its own connection and window, which also counts
// every change of owner (XFixes) as the change count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

// The clipboard targets a snapshot saves, in order: plain text (under each
// of its names, see x11_text_targets.h), RTF, HTML, PNG, TIFF and file URLs.
const std::vector<std::string>& clipboard_snapshot_targets();

// Above this size a representation is served with the INCR protocol.
inline constexpr std::size_t INCR_THRESHOLD_BYTES = 256 * 1024;

// The longest a restore waits for a paste's dialog to go away, and how long it
// still serves the pasted contents after that, for the paste the answer makes.
inline constexpr std::chrono::seconds PASTE_DIALOG_LIMIT{60};
inline constexpr std::chrono::milliseconds PASTE_DIALOG_SETTLE{300};

class X11Pasteboard : public Pasteboard {
public:
    static Result<std::unique_ptr<X11Pasteboard>> create();
    ~X11Pasteboard() override;

    const std::vector<std::string>& snapshot_types() const override;
    std::vector<std::vector<std::string>> item_types() override;
    PasteboardData data_for_type(std::size_t item, const std::string& type, std::size_t limit) override;
    void clear() override;
    void write_items(const std::vector<SnapshotItem>& items) override;
    void write_text(std::string_view text, bool transient) override;
    void replace_with_items(const std::vector<SnapshotItem>& items) override;
    void replace_with_text(std::string_view text, bool transient) override;
    std::int64_t change_count() override;
    std::optional<std::string> read_text(std::size_t limit) override;
    // Whether a client of the window that the noted paste went to (see
    // note_paste) has asked for a target of what was pasted, on CLIPBOARD or
    // on PRIMARY lent to it; true when nothing of ours was noted as pasted
    // or when the clipboard is no longer what was pasted.
    bool paste_taken() override;

    // The paste keys of terminals without a copy key of their own. Their
    // selection is PRIMARY: a copy puts PRIMARY's text on the clipboard, as
    // a copy key would (false when PRIMARY has no text). A paste reads
    // PRIMARY, so the clipboard's text is lent to PRIMARY (false when there is
    // none); the next clear() of the clipboard, which every restore begins
    // with, gives PRIMARY back what it held before.
    // Only a PRIMARY that the front application owns is its selection.
    bool copy_primary_to_clipboard(const std::function<bool(unsigned long owner)>& owned_by_front);
    bool lend_clipboard_to_primary();

    // A paste of what we have on the clipboard has gone out from the calling
    // thread. Some terminals (xfce4-terminal) first ask in a dialog of their
    // own whether a text of several lines may be pasted, and read the
    // clipboard again only when the user answers. When that dialog is in
    // front at the next clear() on this thread, which every restore begins
    // with, the clear waits, our contents still served, until the dialog is
    // gone (at most PASTE_DIALOG_LIMIT). Should somebody else write to the
    // clipboard meanwhile, that clear and the write that follows it on the
    // same thread leave theirs alone. The pasted-into application putting
    // the pasted text itself back on the clipboard is no newer copy:
    // xfce4-terminal pastes the answered text through a clipboard of its own
    // and then puts back what it had read.
    struct PasteDialogWatch {
        // The dialog in front that the pasted-into window has put up, if any.
        std::function<std::optional<unsigned long>()> front_dialog;
        // Whether that dialog is still shown.
        std::function<bool(unsigned long window)> shown;
        // Whether the window belongs to the client of the pasted-into window.
        std::function<bool(unsigned long window)> of_pasted_into_client;
    };
    void note_paste(PasteDialogWatch watch);

    struct Owner;
    struct Reader;

private:
    X11Pasteboard() = default;
    void return_primary();
    // Whether the clear about to run may change the clipboard; waits out a
    // paste's dialog first (see note_paste).
    bool wait_out_paste_dialog();
    // Whether the write about to run follows a clear that left somebody
    // else's contents alone.
    bool write_left_alone();

    std::unique_ptr<Owner> owner_;
    std::unique_ptr<Reader> reader_;
    // The clipboard's targets as item_types() last read them, with the change
    // count and the owner of that moment; under the reader's lock.
    struct TargetsSeen {
        std::int64_t count = -1;
        unsigned long owner = 0;
        std::vector<std::string> names;
        // When the snapshot that began with this list must have read its
        // representations, so that a slow owner cannot hold it once per type.
        std::chrono::steady_clock::time_point deadline{};
    } targets_seen_;

    struct NotedPaste {
        std::thread::id thread;
        std::uint64_t offer = 0;                  // the clipboard offer that was pasted
        std::shared_ptr<const std::string> text;  // its plain text, if it has one
        PasteDialogWatch watch;
    };
    std::mutex paste_mutex_;
    std::optional<NotedPaste> noted_paste_;
    std::optional<std::thread::id> left_alone_for_;
    // Whether the clipboard now holds the pasted text again, put there by the
    // pasted-into application itself.
    bool pasted_text_put_back(const NotedPaste& paste);
    bool pasted_into_client_owns(const NotedPaste& paste);
};

}  // namespace lumeran::x11
