#pragma once
// The highest resident memory of the test process while something runs, for
// tests that show an outside input cannot make the process grow.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>

namespace lumeran::testing {

// The process's resident memory now, from /proc.
inline std::size_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long pages = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * std::size_t(::sysconf(_SC_PAGESIZE)) : 0;
}

class MemoryWatch {
public:
    MemoryWatch()
        : baseline_(resident_bytes()), thread_([this] {
              while (!done_) {
                  peak_ = std::max(peak_.load(), resident_bytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~MemoryWatch() { stop(); }
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    // How far above its start the memory went.
    std::size_t growth() {
        stop();
        peak_ = std::max(peak_.load(), resident_bytes());
        return peak_ > baseline_ ? peak_ - baseline_ : 0;
    }

private:
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t baseline_;
    std::atomic<std::size_t> peak_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace lumeran::testing
