// Draws the icons at build time into a hicolor theme folder that the
// installation puts under share/icons, and the 32 × 32 RGBA default window
// icon compiled into the executable:
//   apps/lumeran: the application icon, PNG at the theme sizes and SVG;
//   status/lumeran-tray-symbolic: the tray glyph for status-notifier hosts,
//     which tint it to suit the panel;
//   status/lumeran-tray: the tray glyph for XEmbed trays, which show it as it
//     is: a dark glyph with light lines and a light outline reads on dark and
//     on light panels. Drawn at each tray size and at scale 2, on the pixel
//     grid, so no size is a blurred copy of another.
//
//   draw_icons ICON_FOLDER WINDOW_ICON_CPP

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int THEME_SIZES[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr int TRAY_SIZES[] = {16, 22, 24, 32, 36, 48, 64};
constexpr int WINDOW_ICON_SIZE = 32;

// The application icon on its 32-unit grid, as SVG; draw() below is the same
// drawing for cairo.
constexpr const char* APP_SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
<rect x="1" y="1" width="30" height="30" rx="7" fill="#2e6ee3"/>
<path d="M10 7h12a4 4 0 0 1 4 4v6a4 4 0 0 1-4 4h-6l-7 5 1-5a4 4 0 0 1-4-4v-6a4 4 0 0 1 4-4z" fill="#ffffff"/>
<path d="M10.5 12h11M10.5 16h7.5" stroke="#2e6ee3" stroke-width="2" stroke-linecap="round" fill="none"/>
</svg>
)";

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

// The glyph of TRAY_SYMBOLIC_SVG at `size` × `size` device pixels, for a
// tray of `size / scale` logical pixels: the outline is one logical pixel
// (two at 32 and above), and the lines are snapped to whole pixels so they
// stay crisp at the small sizes.
// The tray glyph on a 16-unit grid: a speech bubble with two lines cut out
// of it. `s` device pixels to the unit; `snap` puts the edges on whole pixels.
void glyph_path(cairo_t* cr, double s, bool snap = true) {
    auto r = [&](double v) { return snap ? std::round(v * s) : v * s; };
    const double radius = 2.5 * s;
    const double left = r(1), top = r(2), right = r(15), bottom = r(12);
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - radius, top + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
    cairo_line_to(cr, r(7), bottom);
    cairo_line_to(cr, r(3), r(15));
    cairo_line_to(cr, r(3), bottom);
    cairo_arc(cr, left + radius, bottom - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, left + radius, top + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void line_rects(cairo_t* cr, double s, bool snap = true) {
    auto r = [&](double v) { return snap ? std::round(v * s) : v * s; };
    const double thickness = snap ? std::max(1.0, std::round(1.5 * s)) : 1.5 * s;
    cairo_rectangle(cr, r(4), r(5), r(12) - r(4), thickness);
    cairo_rectangle(cr, r(4), r(8), r(9.5) - r(4), thickness);
}

cairo_surface_t* draw_tray(int size, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double logical = double(size) / scale;
    const double halo = (logical >= 32 ? 2.0 : 1.0) * scale;
    // The glyph shrinks by the outline so the outline stays inside the square.
    const double s = (size - 2 * halo) / 16.0;
    cairo_translate(cr, halo, std::round(halo - 0.5 * s));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    glyph_path(cr, s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2 * halo);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0.13, 0.15, 0.17);
    cairo_fill(cr);
    line_rects(cr, s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// The symbolic tray icon: the glyph as one even-odd path, which hosts that
// tint symbolic icons recolour, over a light outline drawn as a polygon,
// which they leave light; so it reads on dark and light panels, tinted or not.
std::string tray_symbolic_svg() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    cairo_t* cr = cairo_create(surface);
    char number[32];
    auto point = [&](double x, double y) {
        std::snprintf(number, sizeof number, "%.3g %.3g", x, y);
        return std::string(number);
    };
    auto svg_path = [&](cairo_path_t* path) {
        std::string d;
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t* item = &path->data[i];
            switch (item->header.type) {
                case CAIRO_PATH_MOVE_TO:
                    d += "M" + point(item[1].point.x, item[1].point.y);
                    break;
                case CAIRO_PATH_LINE_TO:
                    d += "L" + point(item[1].point.x, item[1].point.y);
                    break;
                case CAIRO_PATH_CURVE_TO:
                    d += "C" + point(item[1].point.x, item[1].point.y) + " " + point(item[2].point.x, item[2].point.y) +
                         " " + point(item[3].point.x, item[3].point.y);
                    break;
                case CAIRO_PATH_CLOSE_PATH:
                    d += "Z";
                    break;
            }
        }
        return d;
    };
    glyph_path(cr, 1, false);
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    std::string outline;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length)
        if (flat->data[i].header.type != CAIRO_PATH_CLOSE_PATH)
            outline += (outline.empty() ? "" : " ") + point(flat->data[i + 1].point.x, flat->data[i + 1].point.y);
    cairo_path_destroy(flat);
    line_rects(cr, 1, false);
    cairo_path_t* glyph = cairo_copy_path(cr);
    const std::string d = svg_path(glyph);
    cairo_path_destroy(glyph);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
           "<polygon points=\"" +
           outline +
           "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"2\" stroke-linejoin=\"round\"/>\n"
           "<path fill=\"#2e3436\" fill-rule=\"evenodd\" d=\"" +
           d + "\"/>\n</svg>\n";
}

bool write_png(cairo_surface_t* surface, const fs::path& file) {
    fs::create_directories(file.parent_path());
    const auto status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status == CAIRO_STATUS_SUCCESS) return true;
    std::fprintf(stderr, "draw_icons: cannot write %s\n", file.c_str());
    return false;
}

bool write_text(const char* text, const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (out) return true;
    std::fprintf(stderr, "draw_icons: cannot write %s\n", file.c_str());
    return false;
}

std::string size_folder(int size, int scale) {
    return std::to_string(size) + "x" + std::to_string(size) + (scale > 1 ? "@" + std::to_string(scale) : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: draw_icons ICON_FOLDER WINDOW_ICON_CPP\n");
        return 2;
    }
    const fs::path theme = fs::path(argv[1]) / "hicolor";
    for (int size : THEME_SIZES)
        if (!write_png(draw(size), theme / size_folder(size, 1) / "apps" / "lumeran.png")) return 1;
    for (int size : TRAY_SIZES)
        for (int scale : {1, 2})
            if (!write_png(draw_tray(size * scale, scale),
                           theme / size_folder(size, scale) / "status" / "lumeran-tray.png"))
                return 1;
    if (!write_text(APP_SVG, theme / "scalable" / "apps" / "lumeran.svg") ||
        !write_text(tray_symbolic_svg().c_str(), theme / "scalable" / "status" / "lumeran-tray-symbolic.svg"))
        return 1;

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
