/*
 * Sends HTTP POST requests through a libcurl multi handle driven by one network thread, and
 * reports their progress to exchange objects. A started request becomes a Transfer inside a posted
 * task; the loop runs the task, which configures an easy handle and adds it to the multi handle.
 * libcurl then calls the header, body, read and seek functions on that thread, and the result is
 * turned into a TransferEnd for the exchange. The task queue and the stopping flag are shared
 * between threads under the mutex, while the transfers and the tap belong to the network thread.
 * Dropping the client stops the loop, which ends the transfers still open.
 */
#include "rewrite/http_client.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace lumeran {

namespace {

constexpr long MAX_REDIRECTS = 10;
constexpr long KEEPALIVE_IDLE_S = 15;
constexpr long KEEPALIVE_INTERVAL_S = 15;
constexpr int KEEPALIVE_PROBES = 3;
constexpr long IDLE_CONNECTION_S = 90;
// libcurl cannot switch its connect time-out off (zero means its default of
// 300 s); the largest value it takes, about 24 days, is as good as none.
constexpr long NO_CONNECT_TIMEOUT_MS = INT_MAX;

// The prefix must be given in lower case, since only the text is folded: "HTTP/1.1" matches
// "http/", but a prefix of "HTTP/" would match nothing. Folding covers ASCII letters alone, so the
// locale plays no part.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The end also loses CR and LF, because header lines arrive with their line ending: " /next\r\n"
// becomes "/next" and " \r\n" becomes empty.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// One request with its libcurl handle. libcurl holds this object's address as callback data, so it
// stays in one heap allocation, and only the owning pointer moves, until the easy handle is gone.
struct Transfer {
    HttpClient::Impl* impl = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpRequest request;
    std::shared_ptr<HttpExchange> exchange;
    std::size_t body_offset = 0;
    // Reading the heads: the final one ends the redirects and interim answers.
    bool in_head = false;
    bool has_location = false;
    // Once set, further header lines are trailers, and a failure counts as one in the body.
    bool final_head = false;
    // libcurl rewinds the body for a redirect that keeps the method; any other
    // rewind would send a request that may have reached the service again.
    bool rewind_allowed = false;
    // The exchange asked to stop; this tells its wish apart from an error libcurl met itself.
    bool stopped = false;

    // The easy handle goes first, because libcurl uses the header list without copying it.
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

struct HttpClient::Impl {
    CURLM* multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    HttpClientOptions options;
    // Network thread only.
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    // Set by a posted task and read by on_body on the same thread, so it needs no lock.
    std::function<void(std::size_t)> tap;

    // By now end_all has emptied the transfers, so no easy handle is still attached to the multi
    // handle.
    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }

    void run();
    void add(std::unique_ptr<Transfer> transfer);
    void finish(CURL* easy, CURLcode code);
    void end_all();
};

namespace {

// The callers reach this only while final_head is unset, so the exchange hears one head for a
// transfer.
void declare_head(Transfer& transfer) {
    transfer.final_head = true;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.exchange->on_head(status);
}

// The redirects that are followed; libcurl itself would follow any 3xx that
// names a location, 300, 304, 305 and 306 included.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Follows the heads line by line and decides at each blank line whether the head is the answer.
// For a 302 with a location and then a 200, the first blank line allows a rewind and returns; the
// second status line clears the state, and the second blank line declares 200.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Any other count than the line's ends the transfer.
    if (!transfer.exchange->on_header_line(length, transfer.final_head)) {
        transfer.stopped = true;
        return 0;
    }
    if (transfer.final_head) return length;  // trailers
    const std::string_view line(data, length);
    // A status line starts a new head, so what the previous one said about a location or a rewind
    // no longer holds.
    if (starts_with_nocase(line, "http/")) {
        transfer.in_head = true;
        transfer.has_location = false;
        transfer.rewind_allowed = false;
    } else if (line == "\r\n" || line == "\n") {
        if (!transfer.in_head) return length;
        transfer.in_head = false;
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        // Interim answers are not the answer.
        if (status >= 100 && status < 200) return length;
        if (transfer.has_location && status >= 300 && status < 400) {
            if (is_followed_redirect(status)) {
                // This matters for 307 and 308, where the POST is repeated with its body; on 301,
                // 302 and 303 libcurl by default goes on with a GET.
                transfer.rewind_allowed = true;
                return length;
            }
            // Ending the transfer here is the only way to keep libcurl from
            // following it; the answer is this head.
            declare_head(transfer);
            // The stopped flag stays unset, so finish sees a failure after the final head and
            // reports failed_in_body.
            return 0;
        }
        declare_head(transfer);
    } else if (transfer.in_head && starts_with_nocase(line, "location:")) {
        // An empty value leaves the flag off, so a 302 with a bare location line is declared as
        // the answer at its blank line.
        if (!trim_blanks(line.substr(9)).empty()) transfer.has_location = true;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.impl->tap) transfer.impl->tap(length);
    // Keeps the order the exchange relies on: a head comes before the first piece even if no blank
    // line has declared one.
    if (!transfer.final_head) declare_head(transfer);
    if (!transfer.exchange->on_body(std::string_view(data, length))) {
        transfer.stopped = true;
        // An error value of its own is needed because returning 0 would look like success for an
        // empty piece.
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Hands out the body in pieces as large as libcurl's buffer. With 100,000 bytes and a buffer of
// 65,536, the calls give 65,536 and then 34,464; a further call gives 0, the end of the data.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string& body = transfer.request.body;
    const std::size_t n = std::min(size * count, body.size() - transfer.body_offset);
    body.copy(buffer, n, transfer.body_offset);
    transfer.body_offset += n;
    return n;
}

int on_seek(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Going back to the start is the one move supported.
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_FAIL;
    if (transfer.body_offset == 0) return CURL_SEEKFUNC_OK;
    // Failing here makes libcurl give up the transfer instead of sending the body a second time.
    if (!transfer.rewind_allowed) return CURL_SEEKFUNC_FAIL;
    // One redirect permits one rewind; the next needs a followed redirect of its own.
    transfer.rewind_allowed = false;
    transfer.body_offset = 0;
    return CURL_SEEKFUNC_OK;
}

int on_socket_options(void*, curl_socket_t socket, curlsocktype purpose) {
    // libcurl sets the idle time and interval but not the probe count.
    if (purpose == CURLSOCKTYPE_IPCXN) {
        // With 15 s idle and three probes 15 s apart, a silent peer is given up after about 15 + 3
        // * 15 = 60 s. A failure to set the count is ignored, and the connection goes on with the
        // system's own.
        int probes = KEEPALIVE_PROBES;
        (void)setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

bool configure(Transfer& transfer) {
    CURL* easy = transfer.easy;
    const HttpRequest& request = transfer.request;
    for (const std::string& line : request.headers)
        transfer.headers = curl_slist_append(transfer.headers, line.c_str());
    // A large body would otherwise make libcurl wait for "100 Continue".
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    if (!transfer.headers) return false;

    bool ok = true;
    // curl_easy_setopt is variadic and converts nothing, so a value must already have the type its
    // option expects, hence the long literals and casts. After the first failure the remaining
    // options are skipped and the transfer is not started, so no request goes out with, say, its
    // certificate checks unset.
    const auto set = [&](CURLoption option, auto value) {
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Clearing the directory as well leaves the named file as the one source of trusted
    // authorities.
    if (!transfer.impl->options.ca_file.empty()) {
        set(CURLOPT_CAINFO, transfer.impl->options.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, NO_CONNECT_TIMEOUT_MS);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, KEEPALIVE_IDLE_S);
    set(CURLOPT_TCP_KEEPINTVL, KEEPALIVE_INTERVAL_S);
    set(CURLOPT_SOCKOPTFUNCTION, &on_socket_options);
    set(CURLOPT_MAXAGE_CONN, IDLE_CONNECTION_S);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Setting both keeps libcurl from reading the proxy variables on its own.
    set(CURLOPT_PROXY, request.proxy.c_str());
    set(CURLOPT_NOPROXY, request.no_proxy.c_str());
    set(CURLOPT_HTTPHEADER, transfer.headers);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&transfer));
    set(CURLOPT_SEEKFUNCTION, &on_seek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&transfer));
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    return ok;
}

}  // namespace

// Runs on the network thread, as a posted task.
void HttpClient::Impl::add(std::unique_ptr<Transfer> transfer) {
    transfer->impl = this;
    transfer->easy = curl_easy_init();
    if (!transfer->easy || !configure(*transfer) || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        // The exchange is kept beyond the transfer, so libcurl's handle is already released when
        // it hears the end.
        auto exchange = transfer->exchange;
        transfer.reset();
        exchange->on_end(TransferEnd::failed_before_head);
        return;
    }
    // Read before the move empties the pointer. The Transfer itself stays where it is, so the
    // addresses given to libcurl remain valid.
    CURL* easy = transfer->easy;
    transfers.emplace(easy, std::move(transfer));
}

// Taken out of the map and off the multi handle first, so the exchange's callback runs with the
// transfer's state already settled.
void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
    auto it = transfers.find(easy);
    if (it == transfers.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, easy);
    TransferEnd end;
    // Tested before the code, because a stop reaches libcurl as a write error and would otherwise
    // be reported as a failure in the body.
    if (transfer->stopped) {
        end = transfer->final_head ? TransferEnd::stopped : TransferEnd::failed_before_head;
    } else if (code == CURLE_OK) {
        // Ensures that a complete end has a head before it.
        if (!transfer->final_head) declare_head(*transfer);
        end = TransferEnd::complete;
    } else {
        end = transfer->final_head ? TransferEnd::failed_in_body : TransferEnd::failed_before_head;
    }
    auto exchange = transfer->exchange;
    // The connection goes back to the pool before the exchange hears the end.
    transfer.reset();
    exchange->on_end(end);
}

// Gives the exchanges still waiting their end when the loop stops: a failure before the head or in
// the body, by how far the transfer had come.
void HttpClient::Impl::end_all() {
    while (!transfers.empty()) {
        auto it = transfers.begin();
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        transfers.erase(it);
        curl_multi_remove_handle(multi, transfer->easy);
        const TransferEnd end = transfer->final_head ? TransferEnd::failed_in_body : TransferEnd::failed_before_head;
        auto exchange = transfer->exchange;
        transfer.reset();
        exchange->on_end(end);
    }
}

void HttpClient::Impl::run() {
    for (;;) {
        // The queue is swapped out so that tasks run without the mutex; a task may then call post
        // itself, and what it adds runs in the next round.
        std::deque<std::function<void()>> batch;
        bool stop;
        {
            std::lock_guard lock(mutex);
            batch.swap(tasks);
            // Read under the same lock as the swap. Since post refuses tasks once the flag is set,
            // those accepted before the stop still run before the loop ends.
            stop = stopping;
        }
        for (auto& task : batch) task();
        if (stop) {
            std::lock_guard lock(mutex);
            if (tasks.empty()) break;
            continue;
        }
        int running = 0;
        // Runs the transfer callbacks on this thread, including those of transfers the batch has
        // just added.
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // The handle and result are passed by value, because removing the handle from the
            // multi handle invalidates the message.
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        // The wait ends early for socket activity, libcurl's own timers and
        // curl_multi_wakeup from post(); the bound only keeps the loop alive.
        curl_multi_poll(multi, nullptr, 0, 60'000, nullptr);
    }
    end_all();
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The thread owns the loop's state too: the client may be dropped from a
    // callback on that very thread, which then cannot wait for itself.
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
}

// On another thread this waits until the open transfers have been ended, so no callback runs after
// it returns. On the network thread the loop finishes after the current callback has returned,
// with the thread's own share keeping its state alive.
HttpClient::~HttpClient() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    // Without the wake-up the loop could sleep in its poll for up to 60 s before seeing the flag.
    curl_multi_wakeup(impl_->multi);
    if (std::this_thread::get_id() == impl_->thread.get_id())
        impl_->thread.detach();
    else if (impl_->thread.joinable())
        impl_->thread.join();
}

Status HttpClient::post(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->mutex);
        // Checked under the lock that guards the queue, so a task is either refused here or run.
        if (impl_->stopping) return Error{"the network thread has ended"};
        impl_->tasks.push_back(std::move(task));
    }
    // A wake-up sent while the loop is not waiting makes its next poll return at once, so a task
    // posted in between is not left lying.
    curl_multi_wakeup(impl_->multi);
    return {};
}

void HttpClient::start(HttpRequest request, std::shared_ptr<HttpExchange> exchange) {
    // std::function needs a callable that can be copied, and a unique_ptr cannot be, so a
    // shared_ptr holds it until the task moves it out. The exchange is copied so that it can still
    // be told if post refuses.
    auto transfer = std::make_shared<std::unique_ptr<Transfer>>(std::make_unique<Transfer>());
    (*transfer)->request = std::move(request);
    (*transfer)->exchange = exchange;
    // The task sits in the queue of the Impl it uses, so a plain pointer is enough; an owning one
    // would form a cycle.
    Status posted = post([impl = impl_.get(), transfer] { impl->add(std::move(*transfer)); });
    if (!posted) exchange->on_end(TransferEnd::failed_before_head);
}

// Goes through the queue, so it applies to pieces that arrive after the task has run. An empty
// function turns the tap off.
void HttpClient::set_arrival_tap(std::function<void(std::size_t)> tap) {
    auto shared = std::make_shared<std::function<void(std::size_t)>>(std::move(tap));
    (void)post([impl = impl_.get(), shared] { impl->tap = std::move(*shared); });
}

Result<std::shared_ptr<HttpClient>> create_http_client(HttpClientOptions options) {
    static std::once_flag once;
    // Kept so that later calls return the same error after a failed start, since the
    // initialisation is not tried again.
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) return Error{std::string("cannot start libcurl: ") + curl_easy_strerror(global)};
    auto impl = std::make_shared<HttpClient::Impl>();
    impl->options = std::move(options);
    impl->multi = curl_multi_init();
    if (!impl->multi) return Error{"cannot start libcurl: no multi handle"};
    // The constructor starts the thread, so the options and the multi handle must be in place
    // before this.
    return std::make_shared<HttpClient>(std::move(impl));
}

}  // namespace lumeran
