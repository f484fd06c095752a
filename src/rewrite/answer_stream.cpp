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
        if (front.kind == Utf8Front::Kind::valid) text.append(rest.substr(0, front.length));
        else text.append(REPLACEMENT);
        rest.remove_prefix(front.length);
    }
    // At most the three bytes of a started character are carried over.
    std::string carried(rest);
    pending.swap(carried);
    return text;
}

AnswerStream::AnswerStream(const std::atomic<std::uint64_t>& generation, std::uint64_t id,
                           std::shared_ptr<Channel> channel)
    : generation_(generation), id_(id), channel_(std::move(channel)) {}

bool AnswerStream::on_data(std::string_view bytes) {
    // A newer request or a hidden pop-up: this piece and the rest are dropped.
    if (!current()) return false;
    pending_.append(bytes);
    std::string piece = take_complete_utf8(pending_);
    if (piece.empty()) return true;
    if (Status sent = channel_->send(nlohmann::json(std::move(piece))); !sent) {
        failure_ = internal_error(sent.error().text);
        return false;
    }
    return true;
}

std::optional<RewriteError> AnswerStream::on_body_error() const {
    if (!current()) return std::nullopt;
    return body_broken_error();
}

}  // namespace lumeran
