#pragma once
// The captures and paste-backs under way that hold the user's pasteboard
// saved aside, so that an orderly end of the application can let them
// finish, or put the saved pasteboard back itself, before it hands the
// clipboard to a clipboard manager.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace lumeran {

struct ClipboardWork {
    std::mutex mutex;
    std::condition_variable changed;
    // Set once the application ends; no new work starts after it.
    bool ending = false;
    std::uint64_t next_id = 1;
    // In start order: the oldest holds what the user had before any of them
    // (a later one may have saved an earlier one's transient text).
    std::map<std::uint64_t, std::shared_ptr<const PasteboardSnapshot>> open;
};

}  // namespace lumeran
