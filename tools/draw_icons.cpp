// Draws the application icon at build time: the PNG files of the hicolor
// theme sizes that the installation puts under share/icons, and the 32 × 32
// RGBA default window icon compiled into the executable.
//
//   draw_icons ICON_FOLDER WINDOW_ICON_CPP

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int THEME_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int WINDOW_ICON_SIZE = 32;

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// A white speech bubble with two lines of text on a blue rounded square,
// laid out on a 32-unit grid.
cairo_surface_t* draw(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 32.0, size / 32.0);
    rounded_rectangle(cr, 1, 1, 30, 30, 7);
    cairo_set_source_rgb(cr, 0.18, 0.43, 0.89);
    cairo_fill(cr);
    rounded_rectangle(cr, 6, 7, 20, 14, 4);
    cairo_move_to(cr, 10, 20);
    cairo_line_to(cr, 16, 20);
    cairo_line_to(cr, 9, 26);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 10.5, 12);
    cairo_line_to(cr, 21.5, 12);
    cairo_move_to(cr, 10.5, 16);
    cairo_line_to(cr, 18, 16);
    cairo_set_source_rgb(cr, 0.18, 0.43, 0.89);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_icons ICON_FOLDER WINDOW_ICON_CPP\n");
        return 2;
    }
    const fs::path folder = argv[1];
    for (int size : THEME_SIZES) {
        const auto dir = folder / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        fs::create_directories(dir);
        cairo_surface_t* surface = draw(size);
        const auto status = cairo_surface_write_to_png(surface, (dir / "lumeran.png").c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "draw_icons: cannot write %s\n", (dir / "lumeran.png").c_str());
            return 1;
        }
    }

    // Cairo keeps premultiplied native-endian ARGB; the window icon is plain
    // RGBA, rows from the top.
    cairo_surface_t* surface = draw(WINDOW_ICON_SIZE);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::ofstream out(argv[2]);
    out << "// Drawn by tools/draw_icons.cpp.\n#include <cstddef>\n#include <span>\n\nnamespace lumeran {\n\n"
        << "namespace {\nconstexpr unsigned char WINDOW_ICON[" << WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4 << "] = {\n";
    for (int y = 0; y < WINDOW_ICON_SIZE; ++y) {
        for (int x = 0; x < WINDOW_ICON_SIZE; ++x) {
            const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
            const unsigned a = pixel >> 24;
            auto plain = [a](unsigned c) { return a ? (c * 255 + a / 2) / a : 0; };
            out << plain((pixel >> 16) & 0xff) << ',' << plain((pixel >> 8) & 0xff) << ',' << plain(pixel & 0xff) << ','
                << a << ',';
        }
        out << '\n';
    }
    out << "};\n}  // namespace\n\nstd::span<const unsigned char> default_window_icon() { return WINDOW_ICON; }\n\n"
        << "}  // namespace lumeran\n";
    cairo_surface_destroy(surface);
    return out ? 0 : 1;
}
