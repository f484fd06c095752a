#pragma once
// Which copy and paste keys the front application answers to. Control+C and
// Control+V in ordinary applications; a terminal reads Control+C as an
// interrupt for the program running in it and Control+V as a literal byte.

#include <string_view>

namespace lumeran::x11 {

enum class PasteKeys {
    // Control+C, Control+V.
    control,
    // Control+Shift+C, Control+Shift+V: VTE terminals, konsole, kitty and their like.
    control_shift,
    // No copy key at all (xterm, rxvt): their selection is PRIMARY, and
    // Shift+Insert pastes PRIMARY.
    primary_selection,
};

// By the front application's identifier (its GTK application id or the class
// half of WM_CLASS), compared without regard to case.
PasteKeys paste_keys_for(std::string_view bundle_id);

}  // namespace lumeran::x11
