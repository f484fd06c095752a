#pragma once
// One window of the GTK shell and the web view hosting its page: showing,
// hiding and placing it, and keeping it invisible until its page has
// painted the new state.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/gtk_shell_impl.h"
#include "shell/page_store.h"

namespace lumeran {

// One configured window and the page it hosts.
class GtkShellWindow : public ShellWindow, public std::enable_shared_from_this<GtkShellWindow> {
public:
    GtkShellWindow(GtkShell::Impl& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

    const std::string& label() const override { return config_.label; }

    Status show() override;
    Status hide() override;
    Status set_size(double width, double height) override;
    Status set_position(double x, double y) override;
    Status focus() override;

    // A size and place asked for just before a show are applied before the
    // window is mapped, so its first frame is already where it belongs; the
    // window manager takes a place given to an unmapped window as the
    // program's own request.
    void show_now();

    void hide_now();

    // A web view paints nothing while its window is unmapped: at the map it
    // still holds the frame of its last showing (or none at all, the first
    // time), and the page's new state follows a few frames later. So an
    // undecorated window, which the application shows as a whole, stays
    // invisible from its map until its page has painted a frame after the
    // show, or until the wait runs out.
    bool shows_when_painted() const { return !config_.decorated; }

    // Where a compositing manager blends the window, its web view is drawn
    // fully transparent. Elsewhere the window is cut to one pixel of the
    // card's top edge, which no one can tell from the rest: a window with no
    // visible pixel at all is never exposed, and then the web view neither
    // makes its drawing surface nor paints.
    void conceal();

    void conceal_until_painted();

    // Calls done once the page has handled every event sent to it so far and
    // then painted two frames, or after wait_ms.
    void when_painted(unsigned round, guint wait_ms, void (*done)(GtkShellWindow&));

    // The web view, shown again, may still hold the frame of its last
    // showing when its page has painted: its new frame arrives one draw
    // later. The window is revealed after that draw, or after a short wait
    // when the frame had come already.
    void reveal_after_view_frame();

    void on_view_drawn();

    // Without a compositing manager the X server keeps no pixels of a
    // window outside its shape, so what comes into view is black until the
    // window paints it. The shape therefore changes in the frame clock's
    // phase just before the paint, and the whole window is painted in the
    // same frame.
    void reveal_at_next_paint();

    // A compositing manager blends the transparent corners of a window
    // with an alpha channel.
    bool corners_blended() const;

    // The window's visible outline: the whole window where a compositing
    // manager blends its transparent corners, else the page card's rounded
    // rectangle, since without one the transparent corners would be black.
    void apply_outline();

    // The page of the pop-up is painted once at start-up in its mapped but
    // invisible window, which takes neither focus nor input meanwhile, so
    // that the first showing does not wait for the web view's first frame.
    void warm_up();

    void end_warm_up();

    void present();

    void resize(int width, int height);

    const WindowConfig& config() const { return config_; }

    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // The window has a visual with an alpha channel.
    bool blending_visual = false;
    // Event listeners of this window's page, by id.
    std::map<std::int64_t, std::string> listeners;
    // Event messages handed to the page so far.
    std::uint64_t events_delivered = 0;
    std::unique_ptr<PageStores> stores;
    // Serialises channel indices with their place in the delivery queue.
    std::mutex channel_mutex;

private:
    // Inside the call on the main thread, else queued in the caller's order.
    Status on_main(std::function<void()> task);
    // After the main-thread work in progress has returned.
    Status later(std::function<void()> task) { return shell_.queue(std::move(task)); }

    GtkShell::Impl& shell_;
    WindowConfig config_;
    std::optional<Size> pending_size_;
    std::optional<std::pair<int, int>> pending_position_;
    // Advanced by every show and hide, so a late answer of an earlier wait
    // for the page's frame changes nothing.
    unsigned reveal_round_ = 0;
    bool revealed_ = true;
    bool warming_ = false;
    bool awaiting_view_frame_ = false;

public:
    // A compositing manager started or ended while the window is shown.
    void on_composited_changed();
};

}  // namespace lumeran
