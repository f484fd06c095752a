/*
 * Carries a page's rewrite call from its arguments to its settled answer. rewrite_command checks
 * the call and posts a job to the network thread; there stream_rewrite takes a new generation
 * number, builds the request from the stored invite code and the environment, and hands it to the
 * HTTP client. RewriteExchange then receives the client's callbacks: the status decides whether
 * body bytes go to the answer stream or to the error buffer, and the end of the transfer becomes
 * one outcome. That outcome reaches the page through `done`, as do failures found before the
 * request starts.
 */
#include "rewrite/rewrite.h"

#include "rewrite/answer_stream.h"
#include "rewrite/http_client.h"
#include "rewrite/service_request.h"
#include "core/settings_access.h"
#include "base/unicode_text.h"

namespace lumeran {

namespace {

// One rewrite's answer: a 2xx body streams to the page, any other status is
// collected, up to its limit, and read as the service's error.
class RewriteExchange : public HttpExchange {
public:
    RewriteExchange(std::shared_ptr<RewriteState> state, std::uint64_t id, std::shared_ptr<Channel> channel,
                    std::size_t answer_limit, RewriteDone done)
        : state_(std::move(state)),
          stream_(state_->generation, id, std::move(channel), answer_limit),
          done_(std::move(done)) {}

    bool on_header_line(std::size_t bytes, bool trailer) override {
        if (trailer && success_) return stream_.on_trailer(bytes);
        // Heads, and an error answer's trailers: past the limit, a head never
        // arrived (`network`) or an error body was not read to its end (`server`).
        return stream_.on_head_line(bytes);
    }

    void on_head(long status) override {
        status_ = status;
        // The other callbacks branch on this flag, so it must be set before the first body byte
        // arrives; a 3xx status counts as an error too.
        success_ = status >= 200 && status <= 299;
    }

    bool on_body(std::string_view bytes) override {
        if (success_) return stream_.on_data(bytes);
        // A longer body is not read to its end, which gives `server`.
        if (bytes.size() > MAX_ERROR_BODY_BYTES - error_body_.size()) return false;
        // The buffer stays within MAX_ERROR_BODY_BYTES, which keeps the subtraction above from
        // wrapping; a body of exactly that size is still accepted.
        error_body_.append(bytes);
        return true;
    }

    void on_end(TransferEnd end) override {
        if (end == TransferEnd::failed_before_head) return done_(network_error());
        if (success_) {
            switch (end) {
                case TransferEnd::complete:
                    return done_(std::nullopt);
                case TransferEnd::stopped:
                    return done_(stream_.failure());
                default:
                    return done_(stream_.on_body_error());
            }
        }
        // Only a body received whole is parsed. A cut one, or one that is not the service's error
        // record, falls through to the message made from the status.
        if (end == TransferEnd::complete) {
            if (auto service_error = read_server_error(error_body_)) return done_(std::move(*service_error));
        }
        done_(server_error(status_));
    }

private:
    // Declared before stream_ because members are initialised in this order and stream_ is built
    // from state_->generation.
    std::shared_ptr<RewriteState> state_;
    AnswerStream stream_;
    RewriteDone done_;
    long status_ = 0;
    bool success_ = false;
    std::string error_body_;
};

}  // namespace

std::optional<std::string> read_invite_code(const AppHandle& app) {
    auto store = open_settings_store(app);
    if (!store) return std::nullopt;
    const std::optional<nlohmann::json> value = store.value()->get(INVITE_CODE_KEY);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed text is only a view, so it is copied before `value` is destroyed.
    return std::string(trimmed);
}

void stream_rewrite(const AppHandle& app, const std::shared_ptr<RewriteState>& state, RewriteArgs args,
                    std::shared_ptr<Channel> channel, RewriteDone done) {
    // First of all, so that even a call without an invite code silences older streams.
    const std::uint64_t id = state->generation.fetch_add(1) + 1;

    const std::optional<std::string> code = read_invite_code(app);
    if (!code) return done(no_code_error());

    const EnvLookup env = process_environment();
    auto url = parse_service_url(service_base_address(env) + REWRITE_PATH);
    if (!url) return done(network_error());

    HttpRequest request;
    request.url = std::move(url.value().url);
    // parse_service_url leaves user and password out of the address it returns, so they have to
    // travel as a header.
    if (url.value().credentials)
        request.headers.push_back("authorization: Basic " + base64_encode(*url.value().credentials));
    const std::string bearer = "Bearer " + *code;
    // Trimming only cleans the ends of the code; a line break inside it would otherwise start a
    // new header line.
    if (!is_header_value(bearer)) return done(network_error());
    request.headers.push_back("authorization: " + bearer);
    request.headers.push_back("content-type: application/json");
    request.body = request_body(args);
    const std::size_t answer_limit = answer_byte_limit(args.text.size());
    ProxyChoice proxy = choose_proxy(url.value().scheme, env);
    request.proxy = std::move(proxy.proxy);
    request.no_proxy = std::move(proxy.no_proxy);

    if (!state->http_client) return done(network_error());
    state->http_client->start(std::move(request), std::make_shared<RewriteExchange>(state, id, std::move(channel),
                                                                                    answer_limit, std::move(done)));
}

void rewrite_command(const AppHandle& app, PageCallPtr call) {
    const std::shared_ptr<RewriteState> state = app->rewrite_state;
    if (!state || !state->http_client) {
        call->reject(nlohmann::json("state not managed for the command `rewrite`"));
        return;
    }
    auto args = read_rewrite_args(call->args());
    if (!args) {
        call->reject(nlohmann::json(args.error().text));
        return;
    }
    auto channel = call->channel("onChunk");
    if (!channel) {
        call->reject(nlohmann::json(channel.error().text));
        return;
    }
    auto settle = [call](std::optional<RewriteError> error) {
        if (error)
            call->reject(rewrite_error_json(*error));
        else
            call->resolve(nullptr);
    };
    // The request and the stream run on the network thread, so the caller is never held up.
    Status posted = state->http_client->post(
        [app, state, call, args = std::move(args.value()), channel = std::move(channel.value()), settle]() mutable {
            stream_rewrite(app, state, std::move(args), std::move(channel), std::move(settle));
        });
    // The posted job holds its own copy of `settle`, so this one can still reject the call when
    // posting fails.
    if (!posted) settle(internal_error(posted.error().text));
}

}  // namespace lumeran
