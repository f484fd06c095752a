// Saves one settings file through the real store in an endless loop, so a
// test can kill it at any moment of a save. Writes one byte to standard
// output once the first save is done.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "shell/settings_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_saver <settings file>\n");
        return 2;
    }
    lumeran::StoreRegistry registry(lumeran::real_timers());
    lumeran::StoreOptions options;
    options.auto_save = std::chrono::milliseconds(100);
    auto store = registry.open(argv[1], options);
    for (unsigned long round = 0;; ++round) {
        store->set("inviteCode", "invite-" + std::to_string(round));
        // Contents of changing length, so a cut write would show.
        store->set("note", std::string(round % 4096, 'x'));
        if (auto saved = store->save(); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().text.c_str());
            return 1;
        }
        if (round == 0 && ::write(1, "s", 1) != 1) return 1;
    }
}
