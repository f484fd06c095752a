#pragma once
// What the shell is given to run an application: its identity, its windows,
// what the pages may call, the built-in pages and the window icon.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumeran {

struct Size {
    int width = 0, height = 0;
};

struct WindowConfig {
    std::string label;
    std::string page;  // a built-in page, by path
    std::string title;
    Size size;
    std::optional<Size> min_size;
    bool centered = false;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = false;
};

// One file of the built-in pages, stored Brotli-compressed.
struct PageFile {
    std::string_view path;
    std::string_view mime_type;
    std::span<const unsigned char> compressed;
    std::size_t plain_size = 0;
};

using PageTable = std::span<const PageFile>;

// The shell operations a page may call, and the windows the grant covers.
struct Grant {
    std::set<std::string> windows;
    std::set<std::string> operations;
    bool allows(std::string_view window, std::string_view operation) const {
        return windows.count(std::string(window)) && operations.count(std::string(operation));
    }
};

// The default window icon is WINDOW_ICON_SIZE × WINDOW_ICON_SIZE pixels of
// 8-bit RGBA, rows from the top.
inline constexpr int WINDOW_ICON_SIZE = 32;

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;  // created in this order
    Grant grant;
    PageTable pages;
    std::span<const unsigned char> window_icon;
};

}  // namespace lumeran
