#include "rewrite/answer_stream.h"

#include "rewrite/utf8.h"

namespace lumeran {

std::string take_complete_utf8(std::string& pending) {
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(pending.size());
    std::string_view rest(pending);
    while (!rest.empty()) {
        const Utf8Front front = utf8_front(rest);
        if (front.kind == Utf8Front::Kind::incomplete) break;
        if (front.kind == Utf8Front::Kind::valid)
            text.append(rest.substr(0, front.length));
        else
            text.append(REPLACEMENT);
        rest.remove_prefix(front.length);
    }
    // At most the three bytes of a started character are carried over.
    std::string carried(rest);
    pending.swap(carried);
    return text;
}

std::size_t answer_byte_limit(std::size_t text_bytes) {
    constexpr std::size_t TIMES_THE_TEXT = 64;
    constexpr std::size_t SLACK = 1024 * 1024;
    return text_bytes * TIMES_THE_TEXT + SLACK;
}

AnswerStream::AnswerStream(const std::atomic<std::uint64_t>& generation, std::uint64_t id,
                           std::shared_ptr<Channel> channel, std::size_t byte_limit)
    : generation_(generation), id_(id), channel_(std::move(channel)), byte_limit_(byte_limit) {}

bool AnswerStream::spend(std::size_t bytes) {
    if (bytes > byte_limit_ - received_) return false;
    received_ += bytes;
    return true;
}

bool AnswerStream::spend_on_header(std::size_t bytes) {
    if (bytes > ANSWER_HEADER_BYTE_LIMIT - header_received_ || !spend(bytes)) return false;
    header_received_ += bytes;
    return true;
}

bool AnswerStream::on_data(std::string_view bytes) {
    // A newer request or a hidden pop-up: this piece and the rest are dropped.
    if (!current()) return false;
    // An endless answer ends as a broken one; the piece that passes the limit is not sent.
    if (!spend(bytes.size())) {
        failure_ = body_broken_error();
        return false;
    }
    pending_.append(bytes);
    std::string piece = take_complete_utf8(pending_);
    if (piece.empty()) return true;
    if (Status sent = channel_->send(nlohmann::json(std::move(piece))); !sent) {
        failure_ = internal_error(sent.error().text);
        return false;
    }
    return true;
}

bool AnswerStream::on_trailer(std::size_t bytes) {
    if (!current()) return false;
    // libcurl keeps every trailer line it is given: an endless run of them
    // would grow without bound.
    if (!spend_on_header(bytes)) {
        failure_ = body_broken_error();
        return false;
    }
    return true;
}

std::optional<RewriteError> AnswerStream::on_body_error() const {
    if (!current()) return std::nullopt;
    return body_broken_error();
}

}  // namespace lumeran
