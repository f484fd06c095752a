#pragma once
// The state shared by every rewrite and by hiding the pop-up.

#include <atomic>
#include <cstdint>
#include <memory>

namespace lumeran {

class HttpClient;

struct RewriteState {
    // The one HTTP client of the process, created at start-up.
    std::shared_ptr<HttpClient> http_client;
    // Advanced by every new rewrite and every hiding of the pop-up; a stream
    // whose generation has moved on ends quietly.
    std::atomic<std::uint64_t> generation{0};
};

}  // namespace lumeran
