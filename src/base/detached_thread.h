#pragma once
// Threads that nobody joins, with a stack size of the caller's choosing
// (std::thread cannot set one).

#include <cstddef>
#include <functional>

#include "base/result.h"

namespace lumeran {

// The stack of every shortcut and replace thread.
inline constexpr std::size_t WORKER_THREAD_STACK_BYTES = 2 * 1024 * 1024;

// Starts an unnamed, detached thread that runs the body and ends. Fails with
// the system's reason when the thread cannot be created; the body is then
// dropped unrun.
Status start_detached_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace lumeran
