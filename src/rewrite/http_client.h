#pragma once
// The one HTTP client of the process: a network thread running a libcurl
// multi loop, which is also where every rewrite task runs. Its connection
// pool is shared by all requests.
//
// Settings every request gets: HTTP/1.1 only, TLS 1.2 or 1.3 checked against
// the system's trust store, http and https only, at most 10 redirects (301,
// 302, 303, 307 and 308 only), no time-outs, TCP keep-alive probes after 15 s every 15 s giving up after 3,
// idle connections kept 90 s, no decompression, no cookies, no user agent,
// and only the proxy the request names.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumeran {

struct HttpRequest {
    std::string url;
    // "name: value" lines, sent in this order after the client's framing.
    std::vector<std::string> headers;
    // Sent with a POST and a known length.
    std::string body;
    // Empty: no proxy.
    std::string proxy;
    // Hosts that bypass the proxy (comma-separated, as NO_PROXY).
    std::string no_proxy;
};

enum class TransferEnd {
    complete,            // the whole response was read
    failed_before_head,  // nothing was answered: no connection, a broken request, too many redirects
    failed_in_body,      // the response's head arrived, then its body failed
    stopped,             // the exchange asked to stop after the head; the rest was dropped
};

// The events of one transfer, on the network thread, in this order: the final
// head (not an interim 1xx or a redirect that is followed), the body's pieces
// as they arrive, then the end. Any other 3xx that names a location is not
// followed: its head is the answer and the transfer ends right after it with
// failed_in_body, its body unread, since libcurl would otherwise follow it and
// send the POST again.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;
    // The size of every header line as it arrives: of each head, interim
    // answers and followed redirects included, and of the trailers after the
    // body (`trailer`). False stops the transfer; stopped before the final
    // head, it ends as failed_before_head.
    virtual bool on_header_line(std::size_t bytes, bool trailer) = 0;
    virtual void on_head(long status) = 0;
    // False stops the transfer.
    virtual bool on_body(std::string_view bytes) = 0;
    virtual void on_end(TransferEnd end) = 0;
};

class HttpClient {
public:
    struct Impl;
    // Made by create_http_client.
    explicit HttpClient(std::shared_ptr<Impl> impl);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Runs the task on the network thread after the tasks posted before it.
    Status post(std::function<void()> task);
    // Starts a transfer; its exchange hears of it on the network thread. An
    // exchange whose transfer cannot start gets on_end(failed_before_head).
    void start(HttpRequest request, std::shared_ptr<HttpExchange> exchange);

    // Told the size of every body piece as it arrives, before the exchange
    // sees it; for tests that cut an answer into pieces, and for benchmarks.
    void set_arrival_tap(std::function<void(std::size_t bytes)> tap);

private:
    std::shared_ptr<Impl> impl_;
};

struct HttpClientOptions {
    // A PEM file of the certificate authorities to trust in place of the
    // system's store. Only tests set it, for a service whose certificate they
    // made themselves; the application always uses the system's store.
    std::string ca_file;
};

// Called once at start-up; fails when libcurl or the network thread cannot start.
Result<std::shared_ptr<HttpClient>> create_http_client(HttpClientOptions options = {});

}  // namespace lumeran
