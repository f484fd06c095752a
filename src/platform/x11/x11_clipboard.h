#pragma once
// The general pasteboard on X11: the CLIPBOARD selection. Reads go through a
// requestor connection of their own; what we put on the clipboard is served
// by an owner thread with its own connection and window, which also counts
// every change of owner (XFixes) as the change count.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/x11/x11_display.h"

namespace lumeran::x11 {

// The clipboard targets a snapshot saves, in order: plain text (under each
// of its names, see x11_text_targets.h), RTF, HTML, PNG, TIFF and file URLs.
const std::vector<std::string>& clipboard_snapshot_targets();

// Above this size a representation is served with the INCR protocol.
inline constexpr std::size_t INCR_THRESHOLD_BYTES = 256 * 1024;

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
    std::int64_t change_count() override;
    std::optional<std::string> read_text() override;

    // The paste keys of terminals without a copy key of their own. Their
    // selection is PRIMARY: a copy puts PRIMARY's text on the clipboard, as
    // a copy key would (false when PRIMARY has no text). A paste reads
    // PRIMARY, so the clipboard's text is lent to PRIMARY (false when there is
    // none); the next clear() of the clipboard, which every restore begins
    // with, gives PRIMARY back what it held before.
    // Only a PRIMARY that the front application owns is its selection.
    bool copy_primary_to_clipboard(const std::function<bool(unsigned long owner)>& owned_by_front);
    bool lend_clipboard_to_primary();

    struct Owner;
    struct Reader;

private:
    X11Pasteboard() = default;
    void return_primary();

    std::unique_ptr<Owner> owner_;
    std::unique_ptr<Reader> reader_;
    // The clipboard's targets as item_types() last read them, with the change
    // count and the owner of that moment; under the reader's lock.
    struct TargetsSeen {
        std::int64_t count = -1;
        unsigned long owner = 0;
        std::vector<std::string> names;
    } targets_seen_;
};

}  // namespace lumeran::x11
