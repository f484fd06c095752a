#include "startup/startup.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/system_error.h"
#include "core/app.h"
#include "commands/commands.h"
#include "core/config.h"
#include "platform/real_clock.h"
#include "platform/x11/x11_platform.h"
#include "rewrite/http_client.h"
#include "core/settings_access.h"
#include "commands/setup.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/single_instance.h"
#include "capture/clipboard_work.h"
#include "capture/shortcut.h"
#include "core/windows.h"

namespace lumeran {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// A closed standard descriptor would be handed to the next file we open,
// and our log or socket would then receive someone's stray writes.
void make_standard_fds_valid() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) std::abort();
    }
}

void on_stack_overflow(int, siginfo_t* info, void*) {
    static const char message[] = "lumeran: fatal memory fault, aborting\n";
    (void)!::write(2, message, sizeof message - 1);
    (void)info;
    std::signal(SIGSEGV, SIG_DFL);
    std::abort();
}

// An overflow of the main thread's stack then reports itself instead of
// ending silently: the handler runs on a stack of its own.
void guard_main_stack() {
    static std::unique_ptr<char[]> alternate(new char[SIGSTKSZ * 4]);
    stack_t stack{};
    stack.ss_sp = alternate.get();
    stack.ss_size = SIGSTKSZ * 4;
    if (::sigaltstack(&stack, nullptr) != 0) return;
    struct sigaction action {};
    action.sa_sigaction = on_stack_overflow;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGSEGV, &action, nullptr);
}

struct ContextWork {
    PageTable pages;
    std::optional<AppContext> context;
};

AppContext build_context() {
    ContextWork work{built_in_pages(), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* w = static_cast<ContextWork*>(data);
            pthread_setname_np(pthread_self(), "lumeran-context");
            w->context = generated_context(w->pages);
            return nullptr;
        },
        &work);
    pthread_attr_destroy(&attributes);
    if (started != 0) fail(system_error("unable to create thread with 8MiB stack", started).text);
    if (const int joined = pthread_join(thread, nullptr); joined != 0)
        fail(system_error("failed to join the context thread", joined).text);
    if (!work.context) fail("building the application context failed");
    return std::move(*work.context);
}

}  // namespace

void run_app() {
    // The process holds the invite code: no core file, and no debugger or
    // other process of this user reads its memory.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    make_standard_fds_valid();
    std::signal(SIGPIPE, SIG_IGN);
    guard_main_stack();
    x11::init_threads();

    // The single-instance guard comes first: a later launch tells the
    // running copy and ends before it builds anything.
    auto instance = claim_single_instance(IDENTIFIER);
    if (!instance) fail("single-instance guard: " + instance.error().text);
    if ((*instance)->role() == SingleInstance::Role::later) std::exit(0);

    // A desktop session ends its programs with SIGTERM at logout, a closed
    // terminal sends SIGHUP and Control+C SIGINT: each ends the application
    // as the tray's quit does, so every store's exit save runs and the
    // status is 0. The sources run on the main loop, outside the handler.
    // SIGINT and SIGHUP that the starter set to be ignored (nohup, a
    // background job) stay ignored.
    static std::weak_ptr<App> signalled;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (signal != SIGTERM && ::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        g_unix_signal_add(
            signal,
            [](gpointer) -> gboolean {
                if (auto app = signalled.lock()) on_tray_menu_event(app, MENU_QUIT);
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }

    StoreRegistry stores(real_timers());

    auto http_client = create_http_client();
    if (!http_client) fail(http_client.error().text);
    auto rewrite_state = std::make_shared<RewriteState>();
    rewrite_state->http_client = std::move(*http_client);

    const AppContext context = build_context();

    GtkShell shell(context, stores);
    if (auto ready = shell.init(); !ready) fail("failed to run the application: " + ready.error().text);

    auto platform = x11::create_platform(shell);
    if (!platform) fail("failed to run the application: " + platform.error().text);
    auto shortcuts = x11::make_shortcut_service(shell);

    auto app = std::make_shared<App>(App{shell, *shortcuts, (*platform)->platform(), stores, rewrite_state});
    std::weak_ptr<App> weak = app;
    signalled = weak;
    log_set_aside_files(app);
    shortcuts->set_handler([weak](const Shortcut& shortcut, ShortcutState state) {
        if (auto app = weak.lock()) on_shortcut(app, shortcut, state);
    });
    shell.set_hooks({
        .invoke =
            [weak](PageCallPtr call) {
                if (auto app = weak.lock()) app_invoke_handler(app, std::move(call));
            },
        .window_event =
            [weak](const WindowRef& window, WindowEvent& event) {
                if (auto app = weak.lock()) on_window_event(app, window, event);
            },
    });

    struct SecondLaunch {
        SingleInstance* instance;
        std::weak_ptr<App> app;
    } second_launch{instance->get(), weak};
    g_unix_fd_add((*instance)->listen_fd(), G_IO_IN,
                  [](int, GIOCondition, gpointer data) -> gboolean {
                      auto* launch = static_cast<SecondLaunch*>(data);
                      if (launch->instance->accept_launch())
                          if (auto app = launch->app.lock()) on_second_instance(app);
                      return G_SOURCE_CONTINUE;
                  },
                  &second_launch);

    const int code = shell.run([app] { return setup_app(app); });
    // A capture or paste-back under way puts the user's pasteboard back
    // first, so that what is handed over at exit is theirs.
    finish_clipboard_work(app);
    // Worker, timer and network threads may still run: ending without the
    // static destructors keeps them from touching objects already gone,
    // while the quick-exit handlers still hand our clipboard over.
    std::fflush(nullptr);
    std::quick_exit(code);
}

}  // namespace lumeran
