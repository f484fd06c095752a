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

// The clipboard targets a snapshot saves, in order: plain text (in both of
// its usual spellings), RTF, HTML, PNG, TIFF and file URLs.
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

    struct Owner;
    struct Reader;

private:
    X11Pasteboard() = default;

    std::unique_ptr<Owner> owner_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace lumeran::x11
