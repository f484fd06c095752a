// The floor of the pop-up's highlighting: jsdiff's character difference of
// one pair of texts, run by JavaScriptCore in a sandboxed WebKit web process
// as the pages run it, without anything else of the application. Prints the
// median, fastest and slowest of the runs, in milliseconds.
//
//   tests/desktop/with_display.sh build/jsc_diff_bench DIFF_JS SOURCE ANSWER [RUNS]
//
// DIFF_JS: jsdiff's browser build (pages/node_modules/diff/dist/diff.min.js).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened yields an empty string rather than an error, so main tells an
// unreadable library by its emptiness.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One instance lives on main's stack and its address travels through the load signal into the
// script callback; it stays valid because main sits in gtk_main until that callback quits the
// loop. The status starts as failure and only a returned result clears it.
struct Run {
    std::string library, source, answer;
    int runs = 7;
    int status = 1;
};

// Returns at once; the figures arrive later in the callback, through the main loop. The library's
// source stands ahead of the loop, so evaluating it falls outside the timed spans. The median is
// the element at half the count rounded down: index 3 of 7 runs, and index 2 of 4, the upper of
// the middle two.
void measure(WebKitWebView* view, Run* run) {
    // The library defines the global Diff; the texts come as arguments.
    const std::string body = run->library +
                             "\nconst times = [];"
                             "for (let i = 0; i < runs; i++) {"
                             "  const start = performance.now();"
                             "  Diff.diffChars(source, answer);"
                             "  times.push(performance.now() - start);"
                             "}"
                             "times.sort((a, b) => a - b);"
                             "return [times[Math.floor(times.length / 2)], times[0], times[times.length - 1]];";
    // Each key becomes a parameter name of the script function, so the texts need no quoting
    // inside the script. They must be valid UTF-8, and c_str() ends them at the first NUL byte.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "source", g_variant_new_string(run->source.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "answer", g_variant_new_string(run->answer.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "runs", g_variant_new_double(run->runs));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto* run = static_cast<Run*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
            // A script that throws ends up here with the error set, and the exit status stays 1.
            if (!value) {
                std::fprintf(stderr, "jsc_diff_bench: %s\n", error ? error->message : "no answer");
                if (error) g_error_free(error);
            } else {
                // Every lookup returns a new reference, released once the number is out.
                auto at = [value](int i) {
                    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
                    const double number = jsc_value_to_double(item);
                    g_object_unref(item);
                    return number;
                };
                std::printf("diffChars in JavaScriptCore: median %.1f ms (%.1f to %.1f) over %d runs\n", at(0), at(1),
                            at(2), run->runs);
                g_object_unref(value);
                run->status = 0;
            }
            // Reached on success and failure alike; without it gtk_main would never return.
            gtk_main_quit();
        },
        run);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: jsc_diff_bench DIFF_JS SOURCE ANSWER [RUNS]\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    Run run{read_file(argv[1]), read_file(argv[2]), read_file(argv[3])};
    // Text that is not a number parses as 0 and is raised to 1, so the list of times is never
    // empty.
    if (argc == 5) run.runs = std::max(1, std::atoi(argv[4]));
    if (run.library.empty()) {
        std::fprintf(stderr, "jsc_diff_bench: cannot read %s\n", argv[1]);
        return 2;
    }
    WebKitWebContext* context = webkit_web_context_new();
    // Has to come before the view starts a web process, which could no longer be sandboxed
    // afterwards.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    // Connected before the load begins, and filtered because the signal fires for several stages
    // of one load.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) measure(view, static_cast<Run*>(data));
                     }),
                     &run);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>floor</title>", "about:blank");
    gtk_main();
    return run.status;
}
