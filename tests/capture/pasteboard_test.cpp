/*
 * Runs the pasteboard functions against the fakes inside a TestApp and checks what they read,
 * write and report. Most tests walk a table, and each case builds a new TestApp, so contents,
 * change count and recorded operations do not carry over to the next case. Contents are set
 * directly on the fake, the function under test gets t.app->platform, and the expectations then
 * look at its result, at pasteboard.items and at pasteboard.ops. The key test takes its times from
 * the fake clock.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/test_app.h"
#include "capture/pasteboard.h"

namespace lumeran {
namespace {

using Items = std::vector<SnapshotItem>;
using Ops = std::vector<std::string>;

// The fake's names for the six saved types, in their order.
const std::string TEXT = "text/plain", RTF = "text/rtf", HTML = "text/html", PNG = "image/png", TIFF = "image/tiff",
                  FILE_URL = "text/uri-list";

// Takes the entries by value so that a braced list in a table can be moved into the item.
SnapshotItem item(std::vector<PasteboardEntry> entries) { return SnapshotItem{std::move(entries)}; }

TEST(SnapshotPasteboard, SavesTheSixTypesOnlyInEachItemsOwnOrder) {
    struct Case {
        const char* name;
        Items pasteboard;
        // An item left without saved entries must be absent here, not present as an empty item.
        Items snapshot;
    };
    // The case with all six types lists them in an order unlike the constants above, so a snapshot
    // built by walking a fixed type list would fail it. The TIFF value is given with its length
    // because a string made from the literal alone would stop at the zero byte and hold 3 bytes
    // instead of 4.
    const Case cases[] = {
        {"empty pasteboard", {}, {}},
        {"only private types", {item({{"application/x-editor-private", "p"}, {"x-special/gnome", "g"}})}, {}},
        {"plain text beside a private type",
         {item({{"application/x-editor-private", "p"}, {TEXT, "hello"}})},
         {item({{TEXT, "hello"}})}},
        {"the item's own type order, not the list's",
         {item({{FILE_URL, "file:///a"},
                {HTML, "<b>x</b>"},
                {TEXT, "x"},
                {PNG, "\x89PNG"},
                {RTF, "{\\rtf1}"},
                {TIFF, std::string("II*\0", 4)}})},
         {item({{FILE_URL, "file:///a"},
                {HTML, "<b>x</b>"},
                {TEXT, "x"},
                {PNG, "\x89PNG"},
                {RTF, "{\\rtf1}"},
                {TIFF, std::string("II*\0", 4)}})}},
        {"items in order; one without saved types is dropped",
         {item({{TEXT, "first"}}), item({{"application/x-private", "skip"}}), item({{HTML, "<i>third</i>"}})},
         {item({{TEXT, "first"}}), item({{HTML, "<i>third</i>"}})}},
        {"empty data is still a representation", {item({{TEXT, ""}})}, {item({{TEXT, ""}})}},
        {"the transient mark is not saved",
         {item({{TEXT, "pasted"}, {"org.nspasteboard.TransientType", ""}})},
         {item({{TEXT, "pasted"}})}},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        t.pasteboard.items = c.pasteboard;
        EXPECT_EQ(snapshot_pasteboard(t.app->platform).items, c.snapshot) << c.name;
        EXPECT_TRUE(t.pasteboard.ops.empty()) << c.name << ": a snapshot only reads";
    }
}

TEST(SnapshotPasteboard, HoldsAtMostThirtyMebibytesAndGivesUpTheItemThatCrossesTheLimit) {
    // This is 30 * 1024 * 1024, written out again so that a changed SNAPSHOT_LIMIT_BYTES stops the
    // build instead of quietly moving the boundaries tested below.
    constexpr std::size_t LIMIT = 31'457'280;
    static_assert(SNAPSHOT_LIMIT_BYTES == LIMIT);
    const std::string small = "small";
    struct Case {
        const char* name;
        Items pasteboard;
        std::size_t items_kept;  // the snapshot is the first items_kept items, whole
    };
    // The sizes are chosen to land on the limit or one byte past it. Over items and entries: 1000
    // + (LIMIT - 3000) + 2000 = LIMIT, so both items stay. One byte more: 5 for "small" + 1000 +
    // (LIMIT - 1004) = LIMIT + 1, so only the first item stays, although the last one would fit by
    // itself. Entries already taken: LIMIT - 10 + 5 still fits, the next 6 bytes reach LIMIT + 1,
    // and the 5 bytes are given up with them.
    const Case cases[] = {
        {"exactly the limit, in one entry", {item({{TEXT, std::string(LIMIT, 'a')}})}, 1},
        {"exactly the limit, over items and entries",
         {item({{TEXT, std::string(1000, 'a')}, {HTML, std::string(LIMIT - 3000, 'b')}}),
          item({{PNG, std::string(2000, 'c')}})},
         2},
        {"exactly the limit, then an empty entry", {item({{TEXT, std::string(LIMIT, 'a')}, {HTML, ""}})}, 1},
        {"one byte more drops the crossing item and all after it",
         {item({{TEXT, small}}), item({{TEXT, std::string(1000, 'a')}, {HTML, std::string(LIMIT - 1000 - 4, 'b')}}),
          item({{TEXT, small}})},
         1},
        {"entries already taken from the crossing item go with it",
         {item({{TEXT, std::string(LIMIT - 10, 'a')}}), item({{TEXT, "12345"}, {HTML, "123456"}})},
         1},
        {"a first item over the limit gives nothing, however small the rest",
         {item({{PNG, std::string(LIMIT + 1, 'p')}}), item({{TEXT, small}})},
         0},
        {"private types do not count towards the limit",
         {item({{"application/x-private", std::string(LIMIT, 'z')}, {TEXT, small}})},
         1},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        t.pasteboard.items = c.pasteboard;
        PasteboardSnapshot snapshot = snapshot_pasteboard(t.app->platform);
        // items_kept must not exceed the number of items in the case, or the end iterator would
        // run past the vector.
        Items expected(c.pasteboard.begin(), c.pasteboard.begin() + c.items_kept);
        // The snapshot leaves private entries out, so they are removed from the expected items
        // too. The prefix test is enough here because none of the saved types starts with it.
        for (auto& kept : expected)
            std::erase_if(kept.entries,
                          [](const PasteboardEntry& e) { return e.type_name.starts_with("application/"); });
        // A wrong count ends the whole test, so the cases after it do not run.
        ASSERT_EQ(snapshot.items.size(), expected.size()) << c.name;
        // Compared inside EXPECT_TRUE so that a failure prints just the outcome; EXPECT_EQ would
        // print both operands, with strings of up to 30 MiB.
        EXPECT_TRUE(snapshot.items == expected) << c.name;
    }
}

// With an empty snapshot the write is left out but the clear still happens, so whatever was copied
// since the snapshot is gone in both cases.
TEST(RestorePasteboard, AlwaysClearsThenPutsEveryItemBackInOneWrite) {
    const Items saved{item({{HTML, "<b>a</b>"}, {TEXT, "a"}}), item({{PNG, "png"}})};
    struct Case {
        const char* name;
        Items snapshot;
        Ops ops;
    };
    const Case cases[] = {
        {"items", saved, {"clear", "write_items"}},
        {"an empty snapshot leaves the pasteboard empty", {}, {"clear"}},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        // These contents differ from both snapshots and include a private type, so anything left
        // behind shows in the comparison of the items.
        t.pasteboard.items = {item({{TEXT, "what somebody copied since"}, {"application/x-private", "p"}})};
        restore_pasteboard(t.app->platform, PasteboardSnapshot{c.snapshot});
        EXPECT_EQ(t.pasteboard.ops, c.ops) << c.name;
        EXPECT_EQ(t.pasteboard.items, c.snapshot) << c.name;
    }
}

TEST(RestorePasteboard, RoundTripsASnapshotWithoutThePrivateTypes) {
    testing::TestApp t;
    t.pasteboard.items = {item({{TEXT, "x"}, {"application/x-private", "p"}, {RTF, "{\\rtf1 x}"}}),
                          item({{FILE_URL, "file:///tmp/a"}})};
    PasteboardSnapshot snapshot = snapshot_pasteboard(t.app->platform);
    // Replaces the contents between snapshot and restore. Without this step the saved types would
    // still be on the pasteboard, and a restore that did nothing would differ only by the private
    // entry.
    t.pasteboard.external_copy({item({{TEXT, "other"}})});
    restore_pasteboard(t.app->platform, snapshot);
    EXPECT_EQ(t.pasteboard.items,
              (Items{item({{TEXT, "x"}, {RTF, "{\\rtf1 x}"}}), item({{FILE_URL, "file:///tmp/a"}})}));
}

TEST(WritePasteboardText, ReplacesTheContentsAndAnswersTheCountAfterTheWrite) {
    struct Case {
        const char* name;
        std::string text;
        bool transient;
        Items contents;
        Ops ops;
    };
    // The transient mark is a second entry of the same item as the text, with empty data, and it
    // goes out in the same write. Empty text still makes an item with one entry, so it is not the
    // same as a cleared pasteboard.
    const Case cases[] = {
        {"plain", "안녕하세요", false, {item({{TEXT, "안녕하세요"}})}, {"clear", "write_text"}},
        {"transient mark of zero bytes",
         "붙여넣기",
         true,
         {item({{TEXT, "붙여넣기"}, {"org.nspasteboard.TransientType", ""}})},
         {"clear", "write_text transient"}},
        {"empty text is still written", "", false, {item({{TEXT, ""}})}, {"clear", "write_text"}},
    };
    for (const auto& c : cases) {
        testing::TestApp t;
        t.pasteboard.items = {item({{PNG, "old"}}), item({{TEXT, "old"}})};
        // A known starting count lets the checks below tell a count read after the write from one
        // read before it, which would be 41.
        t.pasteboard.count = 41;
        const std::int64_t count = write_pasteboard_text(t.app->platform, c.text, c.transient);
        EXPECT_EQ(count, t.pasteboard.change_count()) << c.name;
        EXPECT_GT(count, 41) << c.name;
        EXPECT_EQ(t.pasteboard.items, c.contents) << c.name;
        EXPECT_EQ(t.pasteboard.ops, c.ops) << c.name;
    }
}

TEST(PostCommandKey, KeyDownPauseKeyUpPause) {
    testing::TestApp t;
    std::vector<long long> at;
    // Notes the clock at each posted event, which shows the pause between the two; the pause after
    // the key up shows only in the final clock reading, 15 + 15 = 30.
    t.keyboard.on_post = [&](std::uint16_t, bool) { at.push_back(t.clock.elapsed_ms()); };
    post_command_key(t.app->platform, KEY_V);
    EXPECT_EQ(t.keyboard.posted, (std::vector<testing::FakeKeyboard::Posted>{{KEY_V, true}, {KEY_V, false}}));
    EXPECT_EQ(at, (std::vector<long long>{0, 15}));
    EXPECT_EQ(t.clock.elapsed_ms(), 30);
}

TEST(FrontApplication, UnknownWhenThereIsNoneAndTheTrustCheckPassesThePromptOn) {
    testing::TestApp t;
    EXPECT_EQ(frontmost_bundle_id(t.app->platform), "org.example.Editor");
    t.workspace.front_bundle.reset();
    EXPECT_EQ(frontmost_bundle_id(t.app->platform), "unknown");

    // The trust answer and the prompt argument are opposite in both calls, so a function that
    // returned its own argument would fail.
    t.accessibility.trusted = false;
    EXPECT_FALSE(is_accessibility_trusted(t.app->platform, true));
    t.accessibility.trusted = true;
    EXPECT_TRUE(is_accessibility_trusted(t.app->platform, false));
    EXPECT_EQ(t.accessibility.prompts, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lumeran
