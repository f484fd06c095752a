#pragma once
// The application's own configuration, fixed at build time: identity, the
// two windows, what the pages may call of the shell, and the built-in pages.

#include <span>

#include "shell/app_context.h"

namespace lumeran {

inline constexpr const char* PRODUCT_NAME = "루메란";
inline constexpr const char* VERSION = "0.1.1";
inline constexpr const char* IDENTIFIER = "app.lumeran.desktop";

// The default window icon, drawn at build time.
std::span<const unsigned char> default_window_icon();

// The page table compiled into the executable from the built pages.
PageTable built_in_pages();

// Assembles the configuration around the page table; the same on every launch.
AppContext generated_context(PageTable pages);

}  // namespace lumeran
