// Cutting the answer into whole characters and the generation rule, on the
// stream alone: the pieces are handed in directly, so every cut is exact.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fakes/fake_shell.h"
#include "rewrite/answer_stream.h"
#include "rewrite/service_request.h"

namespace lumeran {
namespace {

using testing::FakeChannel;

// Reads the messages sent so far as strings. A message that is not a JSON string makes the
// conversion throw and fails the test.
std::vector<std::string> texts(FakeChannel& channel) {
    std::vector<std::string> out;
    for (const auto& message : channel.snapshot()) out.push_back(message.get<std::string>());
    return out;
}

// The pending bytes go in, the text is the expected return value, and left is what must remain in
// the same string for the next piece.
struct TakeCase {
    const char* name;
    std::string pending;
    std::string text;
    std::string left;
};

TEST(TakeCompleteUtf8, KeepsAStartedCharacterAndReplacesBadBytes) {
    // An unfinished sequence is kept only at the very end and only while it could still become a
    // valid character. Elsewhere it is replaced: E0 A0 before 가 is one good start cut short and
    // gives one U+FFFD, while in F4 90 80 80 no byte can belong to a valid character, which gives
    // four.
    const std::vector<TakeCase> cases = {
        {"empty", "", "", ""},
        {"ascii", "abc", "abc", ""},
        {"whole korean", "가나", "가나", ""},
        {"three-byte character cut after one byte", "가\xEB", "가", "\xEB"},
        {"cut after two bytes", "a\xEB\x85", "a", "\xEB\x85"},
        {"four-byte character cut after three", "\xF0\x9F\x98", "", "\xF0\x9F\x98"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b",
         ""},
        {"byte that never starts a character", "\xFF", "\xEF\xBF\xBD", ""},
        {"lead byte followed by ascii",
         "\xEB"
         "a",
         "\xEF\xBF\xBD"
         "a",
         ""},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"truncated sequence before a good one", "\xE0\xA0가", "\xEF\xBF\xBD가", ""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""},
        {"bad byte, then a started character", "\xFF\xEB\x85", "\xEF\xBF\xBD", "\xEB\x85"},
    };
    for (const auto& c : cases) {
        // Works on a copy, because the function takes the finished text out of its argument and
        // leaves the rest there.
        std::string pending = c.pending;
        EXPECT_EQ(take_complete_utf8(pending), c.text) << c.name;
        EXPECT_EQ(pending, c.left) << c.name;
    }
}

// There can be fewer messages than pieces, since a piece that completes no character sends none.
struct StreamCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> messages;
};

TEST(AnswerStream, OneMessagePerPieceOfWholeCharacters) {
    const std::vector<StreamCase> cases = {
        {"pieces as they come", {"안녕", "하세요"}, {"안녕", "하세요"}},
        {"character split after its first byte", {"가나\xEB", "\x85\x95!"}, {"가나", "녕!"}},
        {"zero-length pieces send nothing", {"", "가", "", "나"}, {"가", "나"}},
        {"pieces that only add to a started character", {"\xEB", "\x85", "\x95"}, {"녕"}},
        {"a started character at the end is dropped", {"끝", "\xEB\x85"}, {"끝"}},
        {"invalid bytes in the middle go on streaming", {"ab\xFF", "cd"}, {"ab\xEF\xBF\xBD", "cd"}},
        {"control characters pass as text", {"a\n\tb\x01"}, {"a\n\tb\x01"}},
    };
    for (const auto& c : cases) {
        // The stream is created with the same number the counter holds, which makes it the current
        // one for the whole case.
        std::atomic<std::uint64_t> generation{7};
        auto channel = std::make_shared<FakeChannel>();
        AnswerStream stream(generation, 7, channel, SIZE_MAX);
        // True means go on. It is expected for empty pieces, for pieces that only begin a
        // character and for invalid bytes alike.
        for (const auto& piece : c.pieces) EXPECT_TRUE(stream.on_data(piece)) << c.name;
        EXPECT_EQ(texts(*channel), c.messages) << c.name;
        // Bytes still held after the last piece are simply never sent; they do not count as a
        // failure.
        EXPECT_FALSE(stream.failure()) << c.name;
    }
}

// One answer, cut into three pieces at every pair of points: the messages
// always join to the same text and each holds only whole characters.
TEST(AnswerStream, EveryCutGivesTheSameText) {
    const std::string answer =
        "보고드립니다: a😀b\xFF"
        "끝.";
    const std::string shown = "보고드립니다: a😀b\xEF\xBF\xBD끝.";
    // The pieces are the bytes up to i, from i to j, and from j on. The answer has 31 bytes, so
    // there are 32 places to cut and 528 pairs, among them cuts inside 😀 and ones that leave
    // pieces empty.
    for (std::size_t i = 0; i <= answer.size(); ++i) {
        for (std::size_t j = i; j <= answer.size(); ++j) {
            std::atomic<std::uint64_t> generation{1};
            auto channel = std::make_shared<FakeChannel>();
            AnswerStream stream(generation, 1, channel, SIZE_MAX);
            ASSERT_TRUE(stream.on_data(answer.substr(0, i)));
            ASSERT_TRUE(stream.on_data(answer.substr(i, j - i)));
            ASSERT_TRUE(stream.on_data(answer.substr(j)));
            std::string joined;
            const auto messages = texts(*channel);
            // A piece gives at most one message, and none if it is empty or only adds to a started
            // character.
            EXPECT_LE(messages.size(), 3u);
            for (const auto& message : messages) {
                EXPECT_FALSE(message.empty()) << i << "," << j;
                // Checked message by message, because halves of a character would look right again
                // once joined.
                EXPECT_TRUE(is_valid_utf8(message)) << i << "," << j;
                joined += message;
            }
            EXPECT_EQ(joined, shown) << i << "," << j;
        }
    }
}

TEST(AnswerStream, AMovedGenerationEndsTheStreamQuietly) {
    std::atomic<std::uint64_t> generation{3};
    auto channel = std::make_shared<FakeChannel>();
    AnswerStream stream(generation, 3, channel, SIZE_MAX);
    ASSERT_TRUE(stream.on_data("첫 조각"));
    // While the generation still matches, a broken body is an error to report. The same question
    // gets no error below, after the counter has moved.
    EXPECT_EQ(stream.on_body_error(), body_broken_error());

    generation.fetch_add(1);
    // False tells the caller to stop, and the empty failure beside it tells it that the reason is
    // staleness and not an error.
    EXPECT_FALSE(stream.on_data("둘째 조각"));
    EXPECT_FALSE(stream.failure());
    EXPECT_EQ(stream.on_body_error(), std::nullopt);
    EXPECT_EQ(texts(*channel), std::vector<std::string>{"첫 조각"});
}

TEST(AnswerStream, AFailedSendEndsWithTheShellsText) {
    std::atomic<std::uint64_t> generation{1};
    auto channel = std::make_shared<FakeChannel>();
    AnswerStream stream(generation, 1, channel, SIZE_MAX);
    ASSERT_TRUE(stream.on_data("하나"));
    channel->fail = true;
    // This also returns false, as for a stale stream, but here a failure is set, so the caller can
    // tell the two apart. The text that could not be sent does not appear among the messages.
    EXPECT_FALSE(stream.on_data("둘"));
    EXPECT_EQ(stream.failure(), internal_error("channel closed"));
    EXPECT_EQ(texts(*channel), std::vector<std::string>{"하나"});
}

}  // namespace
}  // namespace lumeran
