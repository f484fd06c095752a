#include "capture/pasteboard.h"

#include <algorithm>

#include "core/diagnostics.h"

namespace lumeran {

bool is_accessibility_trusted(Platform& platform, bool prompt) { return platform.accessibility.is_trusted(prompt); }

std::string frontmost_bundle_id(Platform& platform) {
    // Whatever the other client set: it goes into log lines.
    return log_text(platform.workspace.frontmost_bundle_id().value_or(UNKNOWN_BUNDLE_ID));
}

PasteboardSnapshot snapshot_pasteboard(Platform& platform) {
    Pasteboard& pasteboard = platform.pasteboard;
    const std::vector<std::string>& saved_types = pasteboard.snapshot_types();
    PasteboardSnapshot snapshot;
    std::size_t total = 0;
    const auto items = pasteboard.item_types();
    for (std::size_t index = 0; index < items.size(); ++index) {
        SnapshotItem item;
        for (const std::string& type : items[index]) {
            // Types outside the platform's snapshot list are dropped here and will be missing
            // after a restore.
            if (std::find(saved_types.begin(), saved_types.end(), type) == saved_types.end()) continue;
            // Asking with what is left of the budget means nothing larger is
            // ever transferred.
            PasteboardData data = pasteboard.data_for_type(index, type, SNAPSHOT_LIMIT_BYTES - total);
            if (data.kind == PasteboardData::Kind::none) continue;
            if (data.kind == PasteboardData::Kind::over_limit || data.bytes.size() > SNAPSHOT_LIMIT_BYTES - total)
                return snapshot;  // the crossing item and every later one are given up
            // The total never passes the limit, so the unsigned subtraction above cannot wrap
            // around.
            total += data.bytes.size();
            item.entries.push_back({type, std::move(data.bytes)});
        }
        // An item with nothing saved is skipped, so positions in the snapshot can differ from
        // those on the pasteboard.
        if (!item.entries.empty()) snapshot.items.push_back(std::move(item));
    }
    return snapshot;
}

void restore_pasteboard(Platform& platform, const PasteboardSnapshot& snapshot) {
    // Cleared even for an empty snapshot, which therefore leaves the pasteboard empty.
    if (snapshot.items.empty()) {
        platform.pasteboard.clear();
        return;
    }
    platform.pasteboard.replace_with_items(snapshot.items);
}

std::int64_t write_pasteboard_text(Platform& platform, std::string_view text, bool transient) {
    platform.pasteboard.replace_with_text(text, transient);
    return platform.pasteboard.change_count();
}

void post_command_key(Platform& platform, std::uint16_t key_code) {
    platform.keyboard.post_command_key_event(key_code, true);
    platform.clock.sleep_for(KEY_EVENT_GAP_MS);
    // The gap on either side of the key up keeps the two events apart and delays whatever the
    // caller does next.
    platform.keyboard.post_command_key_event(key_code, false);
    platform.clock.sleep_for(KEY_EVENT_GAP_MS);
}

}  // namespace lumeran
