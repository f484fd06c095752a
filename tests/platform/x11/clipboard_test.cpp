// The CLIPBOARD primitives against a real X server and independent clients
// (xclip): several targets round-trip byte for byte, large ones through
// INCR both ways, the size check happens before any transfer, and the change
// count follows every change of owner.

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_platform.h"
#include "platform/x11/platform_test.h"
#include "platform/x11/x11_fixture.h"

#ifdef LUMERAN_HAVE_CAPTURE
#include "capture/pasteboard.h"
#endif

namespace lumeran::x11 {
namespace {

using testing::eventually;
using testing::xclip_read;
using testing::xclip_write;

// Bytes that a text conversion would spoil: every byte value, NULs included.
std::string binary_bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = X11Pasteboard::create();
        ASSERT_TRUE(created.ok()) << created.error().text;
        pasteboard = std::move(created).value();
    }
    void TearDown() override { testing::stop_xclip_owners(); }

    // The entries of the snapshot targets, as the application's snapshot takes them.
    std::vector<PasteboardEntry> saved_entries(X11Pasteboard& from) {
        std::vector<PasteboardEntry> out;
        auto items = from.item_types();
        if (items.empty()) return out;
        const auto& wanted = from.snapshot_types();
        for (const auto& type : items[0]) {
            if (std::find(wanted.begin(), wanted.end(), type) == wanted.end()) continue;
            auto data = from.data_for_type(0, type, SIZE_MAX);
            if (data.kind == PasteboardData::Kind::bytes) out.push_back({type, data.bytes});
        }
        return out;
    }

    std::unique_ptr<X11Pasteboard> pasteboard;
};

TEST_F(ClipboardTest, SnapshotAndRestoreRoundTripSeveralTargetsByteForByte) {
    // Another application's clipboard with several targets, one of them far
    // above the INCR threshold and one that a snapshot does not save.
    auto other = std::move(X11Pasteboard::create()).value();
    const std::string text = "안녕하세요 clipboard\n";
    const std::string html = "<b>굵게</b>";
    const std::string png = binary_bytes(3 * INCR_THRESHOLD_BYTES + 17);
    const std::string rtf = "{\\rtf1 hello}";
    other->write_items({SnapshotItem{{{"UTF8_STRING", text},
                                      {"text/html", html},
                                      {"application/x-private", "private"},
                                      {"image/png", png},
                                      {"text/rtf", rtf}}}});

    auto saved = saved_entries(*pasteboard);
    const std::vector<PasteboardEntry> expected{
        {"UTF8_STRING", text}, {"text/html", html}, {"image/png", png}, {"text/rtf", rtf}};
    ASSERT_EQ(saved.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(saved[i].type_name, expected[i].type_name);
        EXPECT_TRUE(saved[i].data == expected[i].data) << expected[i].type_name;
    }

    // Somebody else takes the clipboard; the restore brings the saved targets
    // back, served by us, and an independent client reads them unchanged.
    ASSERT_TRUE(xclip_write("UTF8_STRING", "copied in between"));
    pasteboard->clear();
    pasteboard->write_items({SnapshotItem{saved}});
    for (const auto& entry : expected) {
        auto read = xclip_read(entry.type_name);
        ASSERT_TRUE(read.has_value()) << entry.type_name;
        EXPECT_TRUE(*read == entry.data) << entry.type_name << ": " << read->size() << " bytes";
    }
    EXPECT_FALSE(xclip_read("application/x-private").has_value());
}

TEST_F(ClipboardTest, ReadsATargetTooLargeForOneRequestFromAnotherOwner) {
    // xclip falls back to INCR above the server's request size limit.
    const std::string big = binary_bytes(20 * 1024 * 1024 + 5);
    ASSERT_TRUE(xclip_write("image/tiff", big));
    auto data = pasteboard->data_for_type(0, "image/tiff", SIZE_MAX);
    ASSERT_EQ(data.kind, PasteboardData::Kind::bytes);
    EXPECT_EQ(data.bytes.size(), big.size());
    EXPECT_TRUE(data.bytes == big);
}

struct LimitCase {
    std::string name;
    std::size_t size;   // bytes on the clipboard
    std::size_t limit;  // the caller's budget
    PasteboardData::Kind expected;
};

class ClipboardLimitTest : public ClipboardTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ClipboardLimitTest, TheSizeDecidesBeforeTheTransfer) {
    const auto& c = GetParam();
    // Served by our own owner so that sizes above the threshold go through INCR.
    auto other = std::move(X11Pasteboard::create()).value();
    const std::string bytes = binary_bytes(c.size);
    other->write_items({SnapshotItem{{{"text/html", bytes}}}});
    auto data = pasteboard->data_for_type(0, "text/html", c.limit);
    EXPECT_EQ(data.kind, c.expected);
    if (c.expected == PasteboardData::Kind::over_limit) {
        EXPECT_GT(data.size, c.limit);
        EXPECT_TRUE(data.bytes.empty());
    } else {
        EXPECT_TRUE(data.bytes == bytes);
    }
    // A given-up transfer leaves both sides usable.
    auto again = pasteboard->data_for_type(0, "text/html", SIZE_MAX);
    EXPECT_EQ(again.kind, PasteboardData::Kind::bytes);
    EXPECT_EQ(again.bytes.size(), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ClipboardLimitTest,
    ::testing::Values(LimitCase{"small_exactly_at_limit", 1000, 1000, PasteboardData::Kind::bytes},
                      LimitCase{"small_one_over", 1001, 1000, PasteboardData::Kind::over_limit},
                      LimitCase{"incremental_exactly_at_limit", 600000, 600000, PasteboardData::Kind::bytes},
                      LimitCase{"incremental_one_over", 600001, 600000, PasteboardData::Kind::over_limit},
                      LimitCase{"incremental_far_over", 2000000, 1000, PasteboardData::Kind::over_limit}),
    [](const auto& info) { return info.param.name; });

TEST_F(ClipboardTest, TheChangeCountRisesForAnotherClientsCopyAndForOurOwnWrite) {
    const auto before = pasteboard->change_count();
    ASSERT_TRUE(xclip_write("UTF8_STRING", "from xclip"));
    EXPECT_TRUE(eventually([&] { return pasteboard->change_count() != before; }));

    // Our own write is counted by the time it returns.
    const auto before_write = pasteboard->change_count();
    pasteboard->write_text("ours", false);
    const auto after_write = pasteboard->change_count();
    EXPECT_NE(after_write, before_write);
    EXPECT_EQ(xclip_read("UTF8_STRING"), "ours");
    // Nothing else happened: a later reading is the same.
    EXPECT_EQ(pasteboard->change_count(), after_write);

    pasteboard->clear();
    EXPECT_NE(pasteboard->change_count(), after_write);
}

TEST_F(ClipboardTest, TextWritesCarryTheTransientMarkOnlyWhenAsked) {
    struct Row {
        bool transient;
        std::vector<std::string> marks;
    };
    for (const Row& row :
         {Row{true, {"org.nspasteboard.TransientType", "x-kde-passwordManagerHint"}}, Row{false, {}}}) {
        SCOPED_TRACE(row.transient ? "transient" : "plain");
        pasteboard->write_text("붙여넣기", row.transient);
        auto targets = xclip_read("TARGETS");
        ASSERT_TRUE(targets.has_value());
        for (const char* mark : {"org.nspasteboard.TransientType", "x-kde-passwordManagerHint"}) {
            const bool listed = targets->find(mark) != std::string::npos;
            EXPECT_EQ(listed, !row.marks.empty()) << mark;
        }
        EXPECT_EQ(xclip_read("UTF8_STRING"), "붙여넣기");
        EXPECT_EQ(xclip_read("text/plain;charset=utf-8"), "붙여넣기");
        if (row.transient) {
            EXPECT_EQ(xclip_read("org.nspasteboard.TransientType"), "");
            EXPECT_EQ(xclip_read("x-kde-passwordManagerHint"), "secret");
        }
    }
    // An empty text still replaces the clipboard with an empty string.
    pasteboard->write_text("", false);
    EXPECT_EQ(pasteboard->read_text(SIZE_MAX), "");
}

TEST_F(ClipboardTest, ThreadsSideBySideInterleaveWithoutLosingTheirWay) {
    // Captures and paste-backs run side by side: writes, snapshots and reads
    // from several threads interleave, and every read sees one whole write.
    constexpr int THREADS = 4, ROUNDS = 25;
    std::vector<std::thread> threads;
    std::atomic<int> torn{0}, done{0};
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                pasteboard->write_text("thread " + std::to_string(t) + " round " + std::to_string(round), t % 2 == 0);
                auto items = pasteboard->item_types();
                if (!items.empty()) (void)pasteboard->data_for_type(0, "UTF8_STRING", SIZE_MAX);
                if (auto text = pasteboard->read_text(SIZE_MAX); text && text->rfind("thread ", 0) != 0) ++torn;
                if (round % 5 == 0) pasteboard->clear();
            }
            ++done;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(done.load(), THREADS);
    EXPECT_EQ(torn.load(), 0);
    pasteboard->write_text("after", false);
    EXPECT_EQ(xclip_read("UTF8_STRING"), "after");
}

TEST_F(ClipboardTest, ClearLeavesNoOwnerAndNothingToRead) {
    ASSERT_TRUE(xclip_write("UTF8_STRING", "something"));
    pasteboard->clear();
    EXPECT_TRUE(pasteboard->item_types().empty());
    EXPECT_FALSE(pasteboard->read_text(SIZE_MAX).has_value());
    EXPECT_FALSE(xclip_read("UTF8_STRING").has_value());
}

TEST_F(ClipboardTest, ReadsTheTextOfAnotherApplication) {
    ASSERT_TRUE(xclip_write("UTF8_STRING", "  두 글자 \t"));
    EXPECT_EQ(pasteboard->read_text(SIZE_MAX), "  두 글자 \t");
    auto items = pasteboard->item_types();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(std::find(items[0].begin(), items[0].end(), "UTF8_STRING"), items[0].end());
}

// Pastes into xterm-like terminals go through PRIMARY: the clipboard's text
// is lent to PRIMARY for the paste, and the restore gives the user's
// PRIMARY back. The user's selection here is another client's (xclip).
class PrimaryLoanTest : public ClipboardTest {
protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        ASSERT_TRUE(xclip_write("UTF8_STRING", "the user's selection", "primary"));
        ASSERT_TRUE(xclip_write("UTF8_STRING", "the user's clipboard"));
    }
    std::optional<std::string> primary() { return xclip_read("UTF8_STRING", "primary"); }
    // A paste-back up to its paste: the rewrite on the clipboard, lent to PRIMARY.
    void paste(const std::string& rewrite) {
        pasteboard->replace_with_text(rewrite, true);
        ASSERT_TRUE(pasteboard->lend_clipboard_to_primary());
        ASSERT_EQ(primary(), rewrite);
    }
};

TEST_F(PrimaryLoanTest, ASecondLoanBeforeTheRestoreGivesBackWhatPrimaryHeldBeforeTheFirst) {
    paste("rewrite");
    // The paste key goes out once more before the restore (a paste-back's
    // key again, or one whose restore a dialog held back): PRIMARY, lent
    // already, holds only our own text now.
    ASSERT_TRUE(pasteboard->lend_clipboard_to_primary());
    pasteboard->replace_with_items({SnapshotItem{{{"UTF8_STRING", "the user's clipboard"}}}});
    EXPECT_EQ(primary(), "the user's selection");
    EXPECT_EQ(xclip_read("UTF8_STRING"), "the user's clipboard");
}

TEST_F(PrimaryLoanTest, OnceGivenBackPrimaryIsLeftAloneByEveryLaterClear) {
    paste("rewrite");
    pasteboard->replace_with_items({SnapshotItem{{{"UTF8_STRING", "the user's clipboard"}}}});
    ASSERT_EQ(primary(), "the user's selection");
    // Later captures and paste-backs elsewhere clear and restore the
    // clipboard; PRIMARY was not lent for them.
    pasteboard->clear();
    EXPECT_EQ(primary(), "the user's selection");
    pasteboard->replace_with_items({SnapshotItem{{{"UTF8_STRING", "the user's clipboard"}}}});
    EXPECT_EQ(primary(), "the user's selection");
    EXPECT_EQ(xclip_read("UTF8_STRING"), "the user's clipboard");
}

// A clipboard manager of the tests' own: it owns CLIPBOARD_MANAGER and, asked
// to save the targets, copies the clipboard's text before it answers.
class FakeClipboardManager {
public:
    FakeClipboardManager() {
        Display* d = display.get();
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, intern(d, "CLIPBOARD_MANAGER"), window, CurrentTime);
        XSync(d, False);
        thread = std::thread([this] { serve(); });
    }
    ~FakeClipboardManager() {
        stop = true;
        thread.join();
    }
    std::atomic<bool> answered{false};
    std::string saved;  // read once `answered` is set

private:
    void serve() {
        Display* d = display.get();
        while (!stop) {
            if (XPending(d) == 0) {
                pollfd fd{ConnectionNumber(d), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != SelectionRequest || event.xselectionrequest.target != intern(d, "SAVE_TARGETS")) continue;
            const XSelectionRequestEvent request = event.xselectionrequest;
            XConvertSelection(d, intern(d, "CLIPBOARD"), intern(d, "UTF8_STRING"), intern(d, "SAVED"), window,
                              CurrentTime);
            XEvent notify;
            do XNextEvent(d, &notify);
            while (notify.type != SelectionNotify);
            if (auto property = read_property(d, window, intern(d, "SAVED")))
                saved.assign(property->bytes.begin(), property->bytes.end());
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.property = request.property;
            reply.xselection.time = request.time;
            XSendEvent(d, request.requestor, False, NoEventMask, &reply);
            XSync(d, False);
            answered = true;
        }
    }

    DisplayPtr display = std::move(open_display()).value();
    Window window = None;
    std::atomic<bool> stop{false};
    std::thread thread;
};

TEST_F(ClipboardTest, AtExitWhatWeOwnIsHandedToAClipboardManager) {
    FakeClipboardManager manager;
    pasteboard->write_text("kept after exit", false);
    pasteboard.reset();
    ASSERT_TRUE(eventually([&] { return manager.answered.load(); }));
    EXPECT_EQ(manager.saved, "kept after exit");
}

TEST_F(ClipboardTest, AProcessEndingThroughExitStillHandsItsClipboardOver) {
    FakeClipboardManager manager;
    // The helper says "ready" and exits once its input ends.
    auto result = testing::run({LUMERAN_EXIT_OWNER_PATH, "kept after exit()"}, "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "ready\n");
    ASSERT_TRUE(eventually([&] { return manager.answered.load(); }));
    EXPECT_EQ(manager.saved, "kept after exit()");
}

#ifdef LUMERAN_HAVE_CAPTURE

// The application's own snapshot and restore over the real clipboard.
class TextSnapshotTest : public testing::PlatformTest {
protected:
    // Saves the clipboard, lets another client take it, and puts it back.
    PasteboardSnapshot save_and_restore() {
        Platform p = platform->platform();
        PasteboardSnapshot snapshot = snapshot_pasteboard(p);
        EXPECT_TRUE(xclip_write("UTF8_STRING", "copied in between"));
        restore_pasteboard(p, snapshot);
        return snapshot;
    }

    static std::size_t data_bytes(const PasteboardSnapshot& snapshot) {
        std::size_t total = 0;
        for (const auto& item : snapshot.items)
            for (const auto& entry : item.entries) total += entry.data.size();
        return total;
    }
};

// COMPOUND_TEXT read back through Xlib's own converter.
std::string from_compound_text(const std::string& bytes) {
    DisplayPtr display = std::move(open_display()).value();
    std::string copy = bytes;
    XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()), intern(display.get(), "COMPOUND_TEXT"), 8,
                           copy.size()};
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display.get(), &property, &list, &count) < 0 || count != 1) return "(unreadable)";
    std::string out = list[0];
    XFreeStringList(list);
    return out;
}

TEST_F(TextSnapshotTest, ATextOwnedByAToolkitComesBackUnderEveryNameItOffered) {
    const std::string text = "café 세계 ✓";
    testing::TestWindow window({.text = "x"});
    ASSERT_TRUE(window.ready());
    window.clip(text);  // GTK offers the text under six names
    ASSERT_TRUE(eventually([&] { return xclip_read("UTF8_STRING") == text; }));

    const PasteboardSnapshot snapshot = save_and_restore();
    // The text is saved once.
    EXPECT_EQ(data_bytes(snapshot), text.size());

    struct Row {
        std::string target;
        std::string expected;
        bool compound = false;  // compared after Xlib's conversion
    };
    const Row rows[] = {
        {"UTF8_STRING", text},
        {"text/plain;charset=utf-8", text},
        // Latin-1 holds é; what it cannot hold becomes "?".
        {"STRING", "caf\xe9 ?? ?"},
        {"text/plain", "caf? ?? ?"},
        {"COMPOUND_TEXT", text, true},
        {"TEXT", text, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        auto read = xclip_read(row.target);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(row.compound ? from_compound_text(*read) : *read, row.expected);
    }
}

TEST_F(TextSnapshotTest, UnicodeAndLatin1OwnersGetTheirOwnNamesBack) {
    struct Row {
        std::string name;
        std::vector<std::pair<std::string, std::string>> offered;  // what the owner puts up
        std::vector<std::pair<std::string, std::string>> expected;
        std::vector<std::string> not_offered;
    };
    const Row rows[] = {
        // UTF-16 in this machine's order, a character beyond the BMP as a surrogate pair.
        {"utf16_beside_utf8",
         {{"UTF8_STRING", "세계 😀"}, {"text/plain;charset=utf-16", ""}},
         {{"UTF8_STRING", "세계 😀"},
          {"text/plain;charset=utf-16", std::string("\x38\xC1\xC4\xAC\x20\x00\x3D\xD8\x00\xDE", 10)}}},
        // Only STRING offered: it is the text, and no other name is added.
        {"latin1_alone", {{"STRING", "caf\xe9"}}, {{"STRING", "caf\xe9"}}, {"UTF8_STRING", "text/plain"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto owner = std::move(X11Pasteboard::create()).value();
        SnapshotItem item;
        for (const auto& [type, data] : row.offered) item.entries.push_back({type, data});
        owner->write_items({item});
        save_and_restore();
        owner.reset();  // our restore owns the clipboard now, not the first owner
        for (const auto& [target, expected] : row.expected) {
            SCOPED_TRACE(target);
            EXPECT_EQ(xclip_read(target), expected);
        }
        const std::string targets = xclip_read("TARGETS").value_or("");
        for (const auto& absent : row.not_offered) EXPECT_EQ(targets.find(absent + "\n"), std::string::npos) << absent;
        testing::stop_xclip_owners();
    }
}

TEST_F(TextSnapshotTest, ASixteenMebibyteTextIsSavedAndRestoredWhole) {
    std::string text;
    const std::string piece = "가나다 abc ";  // 14 bytes
    while (text.size() < 16 * 1024 * 1024) text += piece;
    testing::TestWindow window({.text = "x"});
    ASSERT_TRUE(window.ready());
    window.clip(text);
    ASSERT_TRUE(eventually([&] { return xclip_read("UTF8_STRING") == text; }));

    const PasteboardSnapshot snapshot = save_and_restore();
    ASSERT_EQ(snapshot.items.size(), 1u);
    EXPECT_EQ(data_bytes(snapshot), text.size());
    EXPECT_LE(data_bytes(snapshot), SNAPSHOT_LIMIT_BYTES);
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        auto read = xclip_read(target);
        ASSERT_TRUE(read.has_value()) << target;
        EXPECT_TRUE(*read == text) << target << ": " << read->size() << " bytes";
    }
}

// Every change of the clipboard's owner, as another client sees them.
class OwnerWatch {
public:
    OwnerWatch() {
        Display* d = display.get();
        int error_base = 0;
        XFixesQueryExtension(d, &event_base, &error_base);
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), intern(d, "CLIPBOARD"), XFixesSetSelectionOwnerNotifyMask);
        XSync(d, False);
    }
    // The owners seen so far; a change is seen once the server has sent it.
    std::vector<Window> owners() {
        Display* d = display.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == event_base + XFixesSelectionNotify)
                seen.push_back(reinterpret_cast<XFixesSelectionNotifyEvent&>(event).owner);
        }
        return seen;
    }

private:
    DisplayPtr display = std::move(open_display()).value();
    int event_base = 0;
    std::vector<Window> seen;
};

TEST_F(TextSnapshotTest, APasteBacksWritesNeverLeaveTheClipboardWithoutAnOwner) {
    // A clipboard manager puts its last copy into a clipboard left without
    // an owner, and that copy may land after our own write.
    Platform p = platform->platform();
    ASSERT_TRUE(xclip_write("UTF8_STRING", "the user's clipboard"));
    const PasteboardSnapshot saved = snapshot_pasteboard(p);
    OwnerWatch watch;
    (void)write_pasteboard_text(p, "rewrite", true);
    restore_pasteboard(p, saved);
    const auto owners = watch.owners();
    EXPECT_EQ(owners.size(), 2u);
    EXPECT_EQ(std::count(owners.begin(), owners.end(), Window{None}), 0);
    EXPECT_EQ(xclip_read("UTF8_STRING"), "the user's clipboard");
    // An empty snapshot still empties it.
    restore_pasteboard(p, PasteboardSnapshot{});
    EXPECT_EQ(watch.owners().back(), Window{None});
}

#endif  // LUMERAN_HAVE_CAPTURE

}  // namespace
}  // namespace lumeran::x11
