#pragma once
// Relaying a successful answer's body to the page in whole characters, and
// the generation rule that silences a stream once a newer request started or
// the pop-up was hidden.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rewrite/rewrite_error.h"
#include "shell/shell.h"

namespace lumeran {

// Removes from the front of `pending` the longest run of whole characters and
// gives it as text. A character cut off at the end stays in `pending` for the
// next piece. A sequence that can never become valid is given as U+FFFD and
// the text goes on after it, so one bad byte from the service cannot hold
// back the rest of the answer.
std::string take_complete_utf8(std::string& pending);

// The most answer bytes taken for a request text of this many bytes: more
// than any rewrite of it can need, so only a broken or hostile service
// reaches it, and the page's text and the process stay bounded.
std::size_t answer_byte_limit(std::size_t text_bytes);

// The most header-line bytes of one answer, its heads and trailers together,
// whatever the text: the HTTP client keeps every line it is given, while the
// body only passes through.
inline constexpr std::size_t ANSWER_HEADER_BYTE_LIMIT = 1024 * 1024;

class AnswerStream {
public:
    // `byte_limit`: the most body bytes taken; a piece passing it ends the
    // stream as a broken answer, keeping what was sent before it.
    AnswerStream(const std::atomic<std::uint64_t>& generation, std::uint64_t id, std::shared_ptr<Channel> channel,
                 std::size_t byte_limit);

    // One data piece of the body. False when the stream has finished (stale,
    // past the limit, or the page could not be reached) and the rest of the
    // body is dropped.
    bool on_data(std::string_view bytes);
    // A header line of a head: it takes from the same limit as the body, and
    // from the header lines' own, so an endless head ends too. False past either.
    bool on_head_line(std::size_t bytes) { return spend_on_header(bytes); }
    // A trailer line after the body: stale, or past the limit, it ends the
    // stream as a data piece would.
    bool on_trailer(std::size_t bytes);
    // The body failed; the call's failure, or none when it had gone stale.
    std::optional<RewriteError> on_body_error() const;
    // Why on_data finished the stream: none when it went stale.
    const std::optional<RewriteError>& failure() const { return failure_; }

private:
    bool current() const { return generation_.load() == id_; }
    bool spend(std::size_t bytes);
    bool spend_on_header(std::size_t bytes);

    const std::atomic<std::uint64_t>& generation_;
    std::uint64_t id_;
    std::shared_ptr<Channel> channel_;
    std::size_t byte_limit_;
    std::size_t received_ = 0;
    std::size_t header_received_ = 0;
    std::string pending_;
    std::optional<RewriteError> failure_;
};

}  // namespace lumeran
