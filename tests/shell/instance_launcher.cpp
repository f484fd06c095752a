// Launches as the application does, without its windows: claims the single
// instance of the identifier given, in the folders that the environment
// names, and prints "first", "later" or "error: <why>". The first then takes
// launches until its standard input closes and prints "took <count>".

#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "shell/single_instance.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto instance = lumeran::claim_single_instance(argv[1]);
    if (!instance) {
        std::printf("error: %s\n", instance.error().text.c_str());
        return 101;
    }
    if ((*instance)->role() == lumeran::SingleInstance::Role::later) {
        std::printf("later\n");
        return 0;
    }
    std::printf("first\n");
    std::fflush(stdout);
    int took = 0;
    for (bool open = true; open;) {
        pollfd watched[2] = {{(*instance)->listen_fd(), POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents) {
            char byte;
            open = ::read(0, &byte, 1) > 0;
        }
        // Launches still waiting when the input closed are counted too.
        while ((*instance)->accept_launch()) ++took;
    }
    std::printf("took %d\n", took);
    return 0;
}
