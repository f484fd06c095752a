// The real shell under a private X server: a probe page of the tests' own
// drives the bridge from inside the web views and reports what it saw.

#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include "core/config.h"
#include "shell/gtk/gtk_shell.h"

namespace lumeran {
PageTable built_in_pages();
}

namespace {

using namespace lumeran;
namespace fs = std::filesystem;

struct Finding {
    bool ok = false;
    std::string detail;
};

std::map<std::string, Finding> findings;
int exit_code = -1;
struct {
    Image decoded;
    bool broken_decode_fails = false;
} tray_results;
int web_processes = -1;
fs::path data_home;

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    char state;
    int ppid = 0;
    std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid);
    return ppid;
}

// Web processes started by this process, through any helper in between.
int count_web_processes() {
    int count = 0;
    const int self = getpid();
    for (auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "WebKitWebProces") continue;
        for (int pid = std::stoi(name); pid > 1; pid = parent_of(pid))
            if (pid == self) {
                ++count;
                break;
            }
    }
    return count;
}

// A page of another origin, as if it had got into a view past the
// navigation policy: it posts a command straight to the view's message
// handler, then shows in its title that it did.
constexpr const char* FOREIGN_PAGE = R"(<!doctype html><script>
window.webkit.messageHandlers.lumeran.postMessage(JSON.stringify(
  { id: 1, cmd: 'report', args: { name: 'foreign_command', ok: false, detail: location.href } }));
document.title = 'posted';
</script>)";
constexpr const char* STRANGER_TITLE = "stranger window";

WebKitWebView* view_of_window_titled(const char* title) {
    WebKitWebView* view = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (shown && std::string_view(shown) == title && child && WEBKIT_IS_WEB_VIEW(child))
            view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return view;
}

// Loads the foreign page into the view with the shell's policy handler held
// back, on a later turn of the loop than the message that asked for it;
// `settled` runs a while after the page has posted.
void show_foreign_page(WebKitWebView* view, std::function<void()> settled) {
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    if (g_signal_handlers_block_matched(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), policy, 0,
                                        nullptr, nullptr, nullptr) == 0)
        findings["failure"] = {false, "the view has no policy handler to hold back"};
    auto* done = new std::function<void()>(std::move(settled));
    g_signal_connect_data(
        view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
            const char* title = webkit_web_view_get_title(view);
            if (!title || std::string_view(title) != "posted") return;
            // The page's messages come in order; a moment more lets one
            // still on its way arrive first.
            g_timeout_add(
                500,
                +[](gpointer data) -> gboolean {
                    (*static_cast<std::function<void()>*>(data))();
                    return G_SOURCE_REMOVE;
                },
                data);
        }),
        done, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    g_idle_add(
        +[](gpointer view) -> gboolean {
            webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), FOREIGN_PAGE, "https://foreign.invalid/");
            return G_SOURCE_REMOVE;
        },
        view);
}

void run_shell() {
    AppContext context = generated_context(built_in_pages());
    WindowConfig stranger = context.windows.back();
    stranger.label = "stranger";
    stranger.title = STRANGER_TITLE;
    context.windows.push_back(stranger);

    StoreRegistry stores(real_timers());
    GtkShell shell(context, stores);
    ASSERT_TRUE(shell.init().ok());

    const std::set<std::string> awaited{"done", "settings_loaded", "stranger", "foreign_settled"};
    auto finish_when_all_in = [&] {
        bool all = true;
        for (auto& name : awaited) all = all && findings.count(name);
        if (all || findings.count("failure")) {
            web_processes = count_web_processes();
            (void)shell.request_exit(0);
        }
    };
    shell.set_hooks({.invoke =
                         [&](PageCallPtr call) {
                             const auto& args = call->args();
                             if (call->command() == "report") {
                                 const std::string name = args.value("name", "");
                                 findings[name] = {args.value("ok", false), args.value("detail", "")};
                                 call->resolve(nullptr);
                                 // The stranger's page is done: its view gets the foreign page.
                                 if (name == "stranger") {
                                     WebKitWebView* view = view_of_window_titled(STRANGER_TITLE);
                                     if (!view)
                                         findings["failure"] = {false, "no view in the stranger's window"};
                                     else
                                         show_foreign_page(view, [&] {
                                             findings["foreign_settled"] = {true, ""};
                                             finish_when_all_in();
                                         });
                                 }
                                 finish_when_all_in();
                             } else if (call->command() == "stream") {
                                 auto channel = call->channel("onChunk");
                                 if (!channel) return call->reject(channel.error().text);
                                 // From another thread, as the network thread sends them.
                                 std::thread([call, channel = *channel] {
                                     for (const char* piece : {"가", "나", "다"}) (void)channel->send(piece);
                                     call->resolve(nullptr);
                                 }).detach();
                             } else if (call->command() == "emit") {
                                 (void)shell.emit_event("popup:open", R"({"text":"선택","reason":"grabbed"})");
                                 call->resolve(nullptr);
                             } else if (call->command() == "count_windows") {
                                 GList* windows = gtk_window_list_toplevels();
                                 call->resolve(g_list_length(windows));
                                 g_list_free(windows);
                             } else if (call->command() == "hide_me") {
                                 (void)shell.window_by_label(call->window_label())->hide();
                                 call->resolve(nullptr);
                             } else if (call->command() == "open_here") {
                                 (void)shell.emit_event("popup:open", R"({"text":"","reason":"manual"})");
                                 (void)shell.window_by_label(call->window_label())->show();
                                 call->resolve(nullptr);
                             } else if (call->command() == "show_me") {
                                 auto window = shell.window_by_label(call->window_label());
                                 (void)window->show();
                                 (void)window->focus();
                                 call->resolve(nullptr);
                             } else {
                                 call->reject("command " + call->command() + " not found");
                             }
                         },
                     .window_event = nullptr});
    g_timeout_add_seconds(
        90,
        +[](gpointer data) -> gboolean {
            (void)static_cast<GtkShell*>(data)->request_exit(3);
            return G_SOURCE_REMOVE;
        },
        &shell);
    exit_code = shell.run([&shell] {
        // A black glyph on a clear ground, as the tray's template icon is drawn.
        GdkPixbuf* glyph = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 44, 44);
        gdk_pixbuf_fill(glyph, 0);
        for (int y = 8; y < 36; ++y)
            for (int x = 8; x < 36; ++x)
                gdk_pixbuf_get_pixels(glyph)[y * gdk_pixbuf_get_rowstride(glyph) + x * 4 + 3] = 255;
        gchar* png = nullptr;
        gsize size = 0;
        gdk_pixbuf_save_to_buffer(glyph, &png, &size, "png", nullptr, nullptr);
        g_object_unref(glyph);
        auto decoded = shell.decode_png({reinterpret_cast<const unsigned char*>(png), size});
        g_free(png);
        const unsigned char broken[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        tray_results.broken_decode_fails = !shell.decode_png(broken);
        if (!decoded) return Status{decoded.error()};
        tray_results.decoded = *decoded;
        TraySpec tray;
        tray.id = IDENTIFIER;
        tray.tooltip = PRODUCT_NAME;
        tray.icon = *decoded;
        tray.icon_is_template = true;
        tray.menu.push_back({MenuEntry::Kind::item, "open", "열기", true, false});
        return shell.build_tray(std::move(tray));
    });
}

class ProbePage : public ::testing::TestWithParam<const char*> {};

TEST(GtkShell, LoopEndsWithTheRequestedCode) { EXPECT_EQ(exit_code, 0); }

TEST_P(ProbePage, Finding) {
    auto it = findings.find(GetParam());
    ASSERT_NE(it, findings.end()) << "the page never reported " << GetParam();
    EXPECT_TRUE(it->second.ok) << it->second.detail;
}

// label: the bridge is in the page before its script; refused: a shell
// operation outside the grant; stranger: a window outside the grant gets
// nothing; navigation/still_here: other origins stay out, frames included.
INSTANTIATE_TEST_SUITE_P(Bridge, ProbePage,
                         ::testing::Values("label", "refused", "unknown", "store", "store_paths", "channel", "event",
                                           "navigation", "built_in_window", "still_here", "focus", "open_before_show",
                                           "settings_loaded", "stranger"));

// The check of the page a message comes from holds even when a page of
// another origin got into a view: none of its messages reach a command.
TEST(GtkShell, APageOfAnotherOriginInAViewReachesNoCommand) {
    ASSERT_EQ(findings.count("foreign_settled"), 1u) << "the foreign page never ran its script";
    EXPECT_EQ(findings.count("foreign_command"), 0u) << "a command ran for " << findings["foreign_command"].detail;
}

TEST(GtkShell, NoFailureReported) { EXPECT_EQ(findings.count("failure"), 0u) << findings["failure"].detail; }

TEST(GtkShell, AllViewsShareOneWebProcess) { EXPECT_EQ(web_processes, 1); }

TEST(GtkShell, PageStoreWritesTheDataFolder) {
    std::ifstream in(data_home / IDENTIFIER / "probe.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\n  \"k\": {\n    \"한\": [\n      1,\n      2\n    ]\n  }\n}");
    EXPECT_FALSE(fs::exists(data_home / "escape.json"));
}

TEST(GtkShell, DecodesPngIntoRgbaAndRefusesABrokenOne) {
    EXPECT_TRUE(tray_results.broken_decode_fails);
    const Image& icon = tray_results.decoded;
    ASSERT_EQ(icon.width, 44);
    ASSERT_EQ(icon.height, 44);
    ASSERT_EQ(icon.rgba.size(), 44u * 44u * 4u);
    auto pixel = [&](int x, int y) {
        return std::vector<int>(&icon.rgba[(y * 44 + x) * 4], &icon.rgba[(y * 44 + x) * 4 + 4]);
    };
    EXPECT_EQ(pixel(20, 20), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(2, 2)[3], 0);
}

// Share of an icon's pixels, laid on a panel of the given grey, that stand
// out from the panel.
double standing_out(GdkPixbuf* drawn, double panel) {
    const int w = gdk_pixbuf_get_width(drawn), h = gdk_pixbuf_get_height(drawn);
    const int stride = gdk_pixbuf_get_rowstride(drawn), channels = gdk_pixbuf_get_n_channels(drawn);
    const guchar* p = gdk_pixbuf_read_pixels(drawn);
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar* q = p + y * stride + x * channels;
            const double a = channels == 4 ? q[3] / 255.0 : 1.0;
            const double grey = (0.2126 * q[0] + 0.7152 * q[1] + 0.0722 * q[2]) / 255.0;
            const double seen = a * grey + (1 - a) * panel;
            if (std::abs(seen - panel) > 0.5) ++count;
        }
    return double(count) / (w * h);
}

// The status-notifier icon as hosts draw it, on a dark and on a light panel:
// tinted in the panel's text colour by hosts that tint symbolic icons, or as
// it is. The tray found it in the icon theme (or the build's icon folder).
TEST(GtkShell, SymbolicTrayIconReadsOnDarkAndLightPanels) {
    GtkIconInfo* info =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), "lumeran-tray-symbolic", 44, GtkIconLookupFlags(0));
    ASSERT_TRUE(info) << "the icon theme has no symbolic tray icon";
    EXPECT_TRUE(gtk_icon_info_is_symbolic(info));

    struct Case {
        const char* name;
        std::optional<GdkRGBA> tint;  // the panel's text colour, or none for an untinted host
        double panel;                 // the panel's grey
    };
    const Case cases[] = {
        {"tinted, dark panel", GdkRGBA{0.93, 0.93, 0.93, 1}, 0.13},
        {"tinted, light panel", GdkRGBA{0.13, 0.13, 0.13, 1}, 0.94},
        {"untinted, dark panel", std::nullopt, 0.13},
        {"untinted, light panel", std::nullopt, 0.94},
    };
    for (const auto& c : cases) {
        GError* error = nullptr;
        GdkPixbuf* drawn = c.tint
                               ? gtk_icon_info_load_symbolic(info, &*c.tint, nullptr, nullptr, nullptr, nullptr, &error)
                               : gtk_icon_info_load_icon(info, &error);
        ASSERT_TRUE(drawn) << c.name << ": " << (error ? error->message : "");
        EXPECT_GT(standing_out(drawn, c.panel), 0.1) << c.name;
        g_object_unref(drawn);
    }
    g_object_unref(info);
}

// The XEmbed icon, which trays show as it is: drawn for each tray size and
// scale (a file of exactly that many pixels, so nothing is scaled and
// blurred), and standing out on dark and on light panels.
TEST(GtkShell, XembedTrayIconIsDrawnForEachSizeAndReadsOnAnyPanel) {
    for (int scale : {1, 2})
        for (int size : {16, 22, 24, 32, 48}) {
            const std::string name = std::to_string(size) + " px at scale " + std::to_string(scale);
            GtkIconInfo* info = gtk_icon_theme_lookup_icon_for_scale(gtk_icon_theme_get_default(), "lumeran-tray", size,
                                                                     scale, GtkIconLookupFlags(0));
            ASSERT_TRUE(info) << name;
            EXPECT_FALSE(gtk_icon_info_is_symbolic(info)) << name;
            GdkPixbuf* file = gdk_pixbuf_new_from_file(gtk_icon_info_get_filename(info), nullptr);
            ASSERT_TRUE(file) << name;
            EXPECT_EQ(gdk_pixbuf_get_width(file), size * scale) << name;
            EXPECT_EQ(gdk_pixbuf_get_height(file), size * scale) << name;
            for (double panel : {0.13, 0.94}) EXPECT_GT(standing_out(file, panel), 0.1) << name << " on grey " << panel;
            g_object_unref(file);
            g_object_unref(info);
        }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    data_home = fs::temp_directory_path() / ("lumeran-gtk-test-" + std::to_string(getpid()));
    fs::create_directories(data_home);
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    run_shell();
    const int status = RUN_ALL_TESTS();
    fs::remove_all(data_home);
    return status;
}
