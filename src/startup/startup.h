#pragma once
// The program's spine: assembles the shell, the services, the shared state
// and the hooks, then runs the event loop until an exit is requested.

namespace lumeran {

// Never returns: ends the process with the event loop's exit code, or with
// status 101 after one line on standard error when start-up fails.
[[noreturn]] void run_app();

}  // namespace lumeran
