// The page bridge of the GTK shell: the built-in scheme's pages, the
// messages a page sends, the calls and channels that answer them, and the
// navigation policy that keeps every view on the built-in origin.
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/gtk/gtk_window.h"
#include "shell/page_files.h"
#include "shell/page_store.h"

namespace lumeran {

namespace {

// The channels of one call, numbered in sending order.
class GtkChannel : public Channel {
public:
    GtkChannel(GtkShell::Impl& shell, std::shared_ptr<GtkShellWindow> window, std::int64_t id)
        : shell_(shell), window_(std::move(window)), id_(id) {}

    // Numbers the message and queues it under one lock, so two threads sending at once cannot
    // queue index 1 ahead of index 0. The text is built now, but delivery happens later, when the
    // queued function runs.
    Status send(const nlohmann::json& message) override {
        std::lock_guard lock(window_->channel_mutex);
        if (ended_) return Error{"the channel has ended"};
        const auto text = bridge::channel_message(id_, sent_, message);
        // The closure holds the window by shared pointer, so the window object outlives the wait
        // in the queue.
        auto queued = shell_.queue([shell = &shell_, window = window_, text] { shell->deliver(*window, text); });
        if (!queued) return queued;
        // Counted only once queued: a refused message leaves its index to the next one, and the
        // page sees no gap.
        ++sent_;
        return {};
    }

    // The end marker: the number of messages sent.
    std::string end() {
        // The same lock as in send, so the count is final: a send either comes before it and is
        // counted, or finds ended_ set. After messages 0 and 1 the marker says 2.
        std::lock_guard lock(window_->channel_mutex);
        ended_ = true;
        return bridge::channel_end_message(id_, sent_);
    }

private:
    GtkShell::Impl& shell_;
    std::shared_ptr<GtkShellWindow> window_;
    std::int64_t id_;
    std::uint64_t sent_ = 0;
    bool ended_ = false;
};

// One command from a page, from its arrival to its single answer. It keeps the window object alive
// and remembers the channels it handed out, because settling has to end each of them.
class GtkPageCall : public PageCall {
public:
    GtkPageCall(GtkShell::Impl& shell, std::shared_ptr<GtkShellWindow> window, bridge::Request request)
        : shell_(shell), window_(std::move(window)), request_(std::move(request)) {}

    const std::string& command() const override { return request_.command; }
    const nlohmann::json& args() const override { return request_.args; }
    const std::string& window_label() const override { return window_->label(); }

    // Turns the argument under the key into a channel. Asking again for the same id returns the
    // same object, so the numbering goes on instead of starting again at 0.
    Result<std::shared_ptr<Channel>> channel(std::string_view key) override {
        if (!request_.args.is_object())
            return Error{invalid_args_text(request_.command, key, "arguments are not an object")};
        auto it = request_.args.find(key);
        if (it == request_.args.end()) return Error{invalid_args_text(request_.command, key, "missing required key")};
        auto id = bridge::channel_id(*it);
        if (!id) return Error{invalid_args_text(request_.command, key, "not a channel")};
        std::lock_guard lock(mutex_);
        auto found = channels_.find(*id);
        if (found == channels_.end())
            found = channels_.emplace(*id, std::make_shared<GtkChannel>(shell_, window_, *id)).first;
        return std::static_pointer_cast<Channel>(found->second);
    }

    void resolve(nlohmann::json answer) override { settle(true, std::move(answer)); }
    void reject(nlohmann::json error) override { settle(false, std::move(error)); }

private:
    void settle(bool ok, nlohmann::json value) {
        // The first resolve or reject wins, from whichever thread; later ones do nothing, so the
        // page gets no second answer for the id.
        if (settled_.exchange(true)) return;
        std::vector<std::string> messages;
        {
            // Each end() takes the window's channel_mutex while mutex_ is held. Keep this order,
            // and do not take mutex_ from inside a channel.
            std::lock_guard lock(mutex_);
            // The end markers go first so the page has every message of the
            // call before its promise settles.
            for (auto& [id, channel] : channels_) messages.push_back(channel->end());
        }
        // The end markers and the answer travel in one queued function, so nothing else from the
        // queue comes between them. A call with two channels queues three messages, the answer
        // last.
        messages.push_back(bridge::answer_message(request_.id, ok, value));
        (void)shell_.queue([shell = &shell_, window = window_, messages = std::move(messages)] {
            for (const auto& message : messages) shell->deliver(*window, message);
        });
    }

    GtkShell::Impl& shell_;
    std::shared_ptr<GtkShellWindow> window_;
    bridge::Request request_;
    std::atomic<bool> settled_{false};
    std::mutex mutex_;
    std::map<std::int64_t, std::shared_ptr<GtkChannel>> channels_;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // A response decision is not a navigation decision, so it has to leave before the cast below.
    // FALSE hands it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the built-in pages are ever shown, in any frame.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_built_in_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Answers a request for the built-in scheme. The path is looked up only when the whole address is
// a built-in one; a foreign address and an unknown path both end in the same not-found error.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageContent> page;
    if (is_built_in_uri(uri)) page = read_page(impl->context.pages, webkit_uri_scheme_request_get_path(request));
    if (!page) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no built-in page at %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = gssize(page->bytes.size());
    // g_bytes_new copies the page, so the stream does not depend on the local page content. The
    // stream and the response hold references of their own, which is why all three can be released
    // after the request is finished.
    GBytes* bytes = g_bytes_new(page->bytes.data(), page->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShell::Impl::deliver(GtkShellWindow& window, const std::string& message) {
    // The view may be gone by the time a queued message runs; the message is then dropped.
    if (!window.view) return;
    const auto script = bridge::delivery_script(message);
    webkit_web_view_evaluate_javascript(window.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShell::Impl::deliver_event(GtkShellWindow& window, const std::string& message) {
    // Checked here as well as in deliver, so that events_delivered does not count an event that
    // had no view to go to.
    if (!window.view) return;
    ++window.events_delivered;
    deliver(window, message);
}

// Routes one page message. Commands without the shell prefix become a GtkPageCall for the hook;
// shell operations must pass the grant and are then handled right here.
void GtkShell::Impl::on_page_message(GtkShellWindow& window, const std::string& text) {
    // A message names no frame; the view must still show a built-in page.
    if (!is_built_in_uri(webkit_web_view_get_uri(window.view))) return;
    auto request = bridge::parse_request(text);
    if (!request) {
        // Without a readable request there may be no id to answer to, so the refusal goes to
        // stderr only.
        std::fprintf(stderr, "lumeran: page message refused: %s\n", request.error().text.c_str());
        return;
    }
    auto self = window.shared_from_this();
    // Copies the id now, because the request itself may be moved into a call below.
    auto answer = [this, self, id = request->id](bool ok, const nlohmann::json& value) {
        (void)queue([this, self, message = bridge::answer_message(id, ok, value)] { deliver(*self, message); });
    };
    if (!bridge::is_shell_operation(request->command)) {
        // The call is shared so that the hook can keep it and settle it after this function has
        // returned.
        auto call = std::make_shared<GtkPageCall>(*this, self, std::move(*request));
        if (hooks.invoke)
            hooks.invoke(call);
        else
            call->reject("command " + call->command() + " not found");
        return;
    }

    const auto operation = std::string(bridge::shell_operation(request->command));
    // The grant is checked against the name without its prefix: "shell:store.get" needs
    // "store.get" for this window's label.
    if (!context.grant.allows(window.label(), operation)) {
        answer(false, "shell operation `" + operation + "` is not allowed in window `" + window.label() + "`");
        return;
    }
    const auto& args = request->args;
    if (operation == "event.listen") {
        // On arguments that are not an object, find gives end(), so they get the same refusal as a
        // missing key.
        auto event = args.find("event");
        if (event == args.end() || !event->is_string())
            return answer(false, "event.listen: argument `event` must be a string");
        // The counter belongs to the shell and not to the window, so listener ids do not repeat
        // between windows.
        const auto id = next_listener++;
        window.listeners[id] = event->get<std::string>();
        return answer(true, id);
    }
    if (operation == "event.unlisten") {
        auto id = args.find("id");
        if (id == args.end() || !id->is_number_integer())
            return answer(false, "event.unlisten: argument `id` must be a listener id");
        // Only this window's own listeners can be removed. An unknown id erases nothing and is
        // still answered as a success.
        window.listeners.erase(id->get<std::int64_t>());
        return answer(true, nullptr);
    }
    if (operation.starts_with("store.")) {
        // Made at the window's first store operation and kept for the later ones. If the data
        // folder cannot be found the pointer stays empty, so the next operation tries again.
        if (!window.stores) {
            auto data_dir = owner.app_data_dir();
            if (!data_dir) return answer(false, data_dir.error().text);
            window.stores = std::make_unique<PageStores>(stores, *data_dir);
        }
        // Drops the six characters of "store.", so "store.get" runs as "get".
        auto result = window.stores->run(std::string_view(operation).substr(6), args);
        if (!result) return answer(false, result.error().text);
        return answer(true, *result);
    }
    // Reached when the grant names an operation that none of the branches above handles.
    answer(false, "shell operation `" + operation + "` is not supported");
}

// Ties a window's view to the bridge. The view must already exist, since two of the signals are
// connected to it.
void connect_bridge(GtkShell::Impl& impl, const std::shared_ptr<GtkShellWindow>& window,
                    WebKitUserContentManager* content) {
    const auto& config = window->config();
    const auto bootstrap = bridge::bootstrap_script(config.label);
    const char* allow[] = {"lumeran://app/*", nullptr};
    // Runs at document start, ahead of the page's own scripts, and only in the top frame of pages
    // matching the allow list, so subframes get no bridge object.
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto free_data = [](gpointer data, GClosure*) { delete static_cast<WindowSignalData*>(data); };
    // Owned by the signal connection, which deletes it through free_data. The handler has to lock
    // its window reference, and a message for a window that no longer exists is ignored.
    auto* signal_data = new WindowSignalData{&impl, window};
    // The part after the colons must equal MESSAGE_HANDLER, or the handler hears nothing. It is
    // connected before the name is registered, so no message can arrive unheard.
    g_signal_connect_data(content, "script-message-received::lumeran",
                          G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                              auto* d = static_cast<WindowSignalData*>(data);
                              auto window = d->window.lock();
                              if (!window) return;
                              JSCValue* value = webkit_javascript_result_get_js_value(result);
                              // The bootstrap's post function sends strings, so other value types
                              // are not bridge messages.
                              if (!jsc_value_is_string(value)) return;
                              char* text = jsc_value_to_string(value);
                              d->impl->on_page_message(*window, text);
                              g_free(text);
                          }),
                          signal_data, free_data, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler(content, bridge::MESSAGE_HANDLER);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Returning no widget means that a page's request for a new window opens none.
    g_signal_connect(
        window->view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
}

}  // namespace lumeran
