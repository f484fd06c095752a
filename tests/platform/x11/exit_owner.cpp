// Puts its argument on the clipboard, says "ready", and ends through exit()
// at the first line of input, without destroying anything: the way the
// application itself ends.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/x11/x11_clipboard.h"

// Kept reachable to the end, as the application's own objects are when it
// exits: never destroyed, and not a leak.
std::unique_ptr<lumeran::x11::X11Pasteboard>* kept = nullptr;

int main(int argc, char** argv) {
    lumeran::x11::init_threads();
    auto pasteboard = lumeran::x11::X11Pasteboard::create();
    if (!pasteboard) return 1;
    pasteboard.value()->write_text(argc > 1 ? argv[1] : "", false);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    kept = new std::unique_ptr<lumeran::x11::X11Pasteboard>(std::move(pasteboard).value());
    std::exit(0);
}
