#include "platform/x11/x11_clipboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>

#include "platform/x11/x11_clipboard_common.h"
#include "platform/x11/x11_clipboard_owner.h"
#include "platform/x11/x11_clipboard_reader.h"
#include "platform/x11/x11_text_targets.h"

namespace lumeran::x11 {

const std::vector<std::string>& clipboard_snapshot_targets() {
    static const std::vector<std::string> targets = [] {
        std::vector<std::string> out = text_target_names();
        for (const char* other : {"text/rtf", "text/html", "image/png", "image/tiff", "text/uri-list"})
            out.emplace_back(other);
        return out;
    }();
    return targets;
}

// ---------------------------------------------------------------------------

Result<std::unique_ptr<X11Pasteboard>> X11Pasteboard::create() {
    std::unique_ptr<X11Pasteboard> pasteboard(new X11Pasteboard());

    auto owner_display = open_display();
    if (!owner_display) return owner_display.error();
    auto owner = std::make_unique<Owner>();
    owner->display = std::move(owner_display).value();
    Display* d = owner->display.get();
    int fixes_error_base = 0;
    if (!XFixesQueryExtension(d, &owner->fixes_event_base, &fixes_error_base))
        return Error{"the X server has no XFixes extension"};
    owner->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, owner->window, PropertyChangeMask);
    owner->clipboard = intern(d, "CLIPBOARD");
    owner->primary = XA_PRIMARY;
    owner->targets = intern(d, "TARGETS");
    owner->timestamp = intern(d, "TIMESTAMP");
    owner->multiple = intern(d, "MULTIPLE");
    owner->incr = intern(d, "INCR");
    owner->atom_pair = intern(d, "ATOM_PAIR");
    owner->clipboard_manager = intern(d, "CLIPBOARD_MANAGER");
    owner->save_targets = intern(d, "SAVE_TARGETS");
    owner->stamp_property = intern(d, "_LUMERAN_TIMESTAMP");
    owner->save_property = intern(d, "_LUMERAN_SAVE_TARGETS");
    owner->chunk_bytes = max_chunk_bytes(d);
    XFixesSelectSelectionInput(d, owner->window, owner->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    owner->wake_fd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!owner->wake_fd) return Error{"cannot create the clipboard owner's wake-up"};
    Owner* raw = owner.get();
    owner->thread = std::thread([raw] { raw->loop(); });
    Owner::remember_at_exit(raw);
    pasteboard->owner_ = std::move(owner);

    auto reader_display = open_display();
    if (!reader_display) return reader_display.error();
    auto reader = std::make_unique<Reader>();
    reader->display = std::move(reader_display).value();
    Display* r = reader->display.get();
    reader->clipboard = intern(r, "CLIPBOARD");
    reader->primary = XA_PRIMARY;
    reader->latin1 = XA_STRING;
    reader->targets = intern(r, "TARGETS");
    reader->incr = intern(r, "INCR");
    reader->property = intern(r, "_LUMERAN_CLIPBOARD");
    reader->utf8 = intern(r, "UTF8_STRING");
    reader->plain_utf8 = intern(r, "text/plain;charset=utf-8");
    pasteboard->reader_ = std::move(reader);
    return pasteboard;
}

X11Pasteboard::~X11Pasteboard() = default;

namespace {

// Plain text under the two names a paste reads, with the marks for history
// tools when it is only passing through.
X11Pasteboard::Owner::Offer plain_text_offer(Display* d, std::shared_ptr<const std::string> text, bool transient) {
    X11Pasteboard::Owner::Offer offer;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        const Atom atom = intern(d, name);
        offer.targets.push_back({atom, atom, text, std::nullopt});
    }
    if (transient) {
        // The macOS marker for pasteboard history tools, and the one X11
        // clipboard managers honour.
        const Atom mark = intern(d, TRANSIENT_TYPE), hint = intern(d, PASSWORD_HINT_TYPE);
        offer.targets.push_back({mark, mark, std::make_shared<const std::string>(), std::nullopt});
        offer.targets.push_back({hint, hint, std::make_shared<const std::string>("secret"), std::nullopt});
    }
    return offer;
}

// The clipboard holds one item: saved items are merged into it, the first
// entry of each type winning. Every other name of the plain text is served
// from its carrier. Owner thread.
X11Pasteboard::Owner::Offer offer_of_items(Display* d, const std::vector<SnapshotItem>& items) {
    std::vector<const PasteboardEntry*> entries;
    for (const auto& item : items)
        for (const auto& entry : item.entries)
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const PasteboardEntry* e) { return e->type_name == entry.type_name; }))
                entries.push_back(&entry);
    std::vector<std::string> names;
    for (const auto* entry : entries) names.push_back(entry->type_name);
    const auto carrier = carrier_of(names);
    std::shared_ptr<const std::string> text;
    if (carrier) {
        const auto* entry = *std::find_if(entries.begin(), entries.end(),
                                          [&](const PasteboardEntry* e) { return e->type_name == *carrier; });
        text = std::make_shared<const std::string>(decode_text(d, text_target(*carrier)->encoding, entry->data));
    }
    X11Pasteboard::Owner::Offer offer;
    for (const auto* entry : entries) {
        const Atom atom = intern(d, entry->type_name.c_str());
        const TextTarget* as_text = text_target(entry->type_name);
        if (as_text && text && entry->type_name != *carrier) {
            const Atom type = intern(d, std::string(as_text->reply_type).c_str());
            offer.targets.push_back({atom, type, text, as_text->encoding});
        } else {
            const Atom type = as_text ? intern(d, std::string(as_text->reply_type).c_str()) : atom;
            offer.targets.push_back({atom, type, std::make_shared<const std::string>(entry->data), std::nullopt});
        }
    }
    return offer;
}

// A text read of ours, from a clipboard that is not ours to trust: as large
// as a snapshot may be, and within one conversion time-out.
std::optional<std::string> bounded_text(X11Pasteboard::Reader& reader, Atom selection,
                                        std::size_t limit = TEXT_READ_LIMIT_BYTES) {
    return reader.text(selection, limit, SteadyClock::now() + READ_STEP_TIMEOUT);
}

}  // namespace

const std::vector<std::string>& X11Pasteboard::snapshot_types() const { return clipboard_snapshot_targets(); }

std::vector<std::vector<std::string>> X11Pasteboard::item_types() {
    std::lock_guard lock(reader_->mutex);
    const std::int64_t count = owner_->count.load();
    const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->clipboard);
    const auto deadline = SteadyClock::now() + CONVERSION_LIMIT;
    auto names = reader_->target_names(reader_->clipboard, deadline);
    targets_seen_ = {count, owner, names, deadline};
    if (names.empty()) return {};
    // The clipboard has a single item.
    return {names};
}

PasteboardData X11Pasteboard::data_for_type(std::size_t item, const std::string& type, std::size_t limit) {
    if (item != 0) return {};
    std::lock_guard lock(reader_->mutex);
    Display* d = reader_->display.get();
    if (text_target(type)) {
        // The text is saved once, from its carrier; every other name of it is
        // saved empty and filled from the carrier again on restore. The
        // targets just listed still hold while nobody has taken the clipboard
        // since, which spares a round trip to the owner per name.
        const bool unchanged = targets_seen_.count == owner_->count.load() &&
                               targets_seen_.owner == XGetSelectionOwner(d, reader_->clipboard);
        const auto offered = unchanged
                                 ? targets_seen_.names
                                 : reader_->target_names(reader_->clipboard, SteadyClock::now() + CONVERSION_LIMIT);
        if (carrier_of(offered) != type) return {PasteboardData::Kind::bytes, {}, 0};
    }
    const Atom target = XInternAtom(d, type.c_str(), True);
    if (target == None) return {};
    // Within the time of the snapshot that listed the targets, while the
    // clipboard is still what was listed.
    const bool listed =
        targets_seen_.count == owner_->count.load() && targets_seen_.owner == XGetSelectionOwner(d, reader_->clipboard);
    const auto deadline = listed ? targets_seen_.deadline : SteadyClock::now() + CONVERSION_LIMIT;
    auto read = reader_->convert(reader_->clipboard, target, limit, deadline);
    return {read.kind, std::move(read.bytes), read.size};
}

void X11Pasteboard::note_paste(PasteDialogWatch watch) {
    std::uint64_t offer = 0;
    std::shared_ptr<const std::string> text;
    owner_->run([&] {
        offer = owner_->clipboard_offer.load();
        if (!owner_->offers[0]) return;
        const Atom utf8 = intern(owner_->display.get(), "UTF8_STRING");
        for (const auto& target : owner_->offers[0]->targets)
            if (target.atom == utf8 && !target.encode_from_utf8) text = target.data;
    });
    std::lock_guard lock(paste_mutex_);
    if (offer == 0) {
        noted_paste_.reset();  // nothing of ours was pasted
        return;
    }
    noted_paste_ = NotedPaste{std::this_thread::get_id(), offer, std::move(text), std::move(watch)};
}

bool X11Pasteboard::pasted_into_client_owns(const NotedPaste& paste) {
    std::lock_guard lock(reader_->mutex);
    const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->clipboard);
    return owner != None && paste.watch.of_pasted_into_client(owner);
}

bool X11Pasteboard::pasted_text_put_back(const NotedPaste& paste) {
    if (!paste.text || !pasted_into_client_owns(paste)) return false;
    std::lock_guard lock(reader_->mutex);
    return bounded_text(*reader_, reader_->clipboard) == *paste.text;
}

bool X11Pasteboard::wait_out_paste_dialog() {
    std::optional<NotedPaste> paste;
    {
        std::lock_guard lock(paste_mutex_);
        if (left_alone_for_ == std::this_thread::get_id()) left_alone_for_.reset();
        if (!noted_paste_ || noted_paste_->thread != std::this_thread::get_id()) return true;
        paste = std::move(noted_paste_);
        noted_paste_.reset();
    }
    const auto still_ours = [&] { return owner_->clipboard_offer.load() == paste->offer; };
    // Not our pasted contents any more: an ordinary clear.
    if (!still_ours()) return true;
    const auto dialog = paste->watch.front_dialog();
    if (!dialog) return true;
    // The terminal reads the clipboard again when the user answers; until
    // then it must still hold what was pasted.
    const auto deadline = SteadyClock::now() + PASTE_DIALOG_LIMIT;
    // Another application's copy while the question is up wins at once; the
    // pasted-into one's own writes are part of its answer.
    const auto in_play = [&] { return still_ours() || pasted_into_client_owns(*paste); };
    while (paste->watch.shown(*dialog) && SteadyClock::now() < deadline && in_play())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (in_play()) {
        std::this_thread::sleep_for(PASTE_DIALOG_SETTLE);
        if (still_ours() || pasted_text_put_back(*paste)) return true;
    }
    std::lock_guard lock(paste_mutex_);
    left_alone_for_ = std::this_thread::get_id();
    return false;
}

bool X11Pasteboard::write_left_alone() {
    std::lock_guard lock(paste_mutex_);
    if (left_alone_for_ != std::this_thread::get_id()) return false;
    left_alone_for_.reset();
    return true;
}

void X11Pasteboard::clear() {
    // Somebody else wrote while a paste's dialog was up: theirs wins.
    if (!wait_out_paste_dialog()) return;
    owner_->run([this] {
        owner_->set_owner(owner_->clipboard, std::nullopt);
        return_primary();
    });
}

void X11Pasteboard::write_items(const std::vector<SnapshotItem>& items) {
    if (write_left_alone()) return;
    owner_->run([&] { owner_->set_owner(owner_->clipboard, offer_of_items(owner_->display.get(), items)); });
}

void X11Pasteboard::write_text(std::string_view text, bool transient) {
    if (write_left_alone()) return;
    auto data = std::make_shared<const std::string>(text);
    owner_->run([this, data, transient] {
        owner_->set_owner(owner_->clipboard, plain_text_offer(owner_->display.get(), data, transient));
    });
}

// Our offer replaces the one before it directly: a clipboard emptied for a
// moment is one that a clipboard manager fills with its last copy (of our
// transient text, or of what the user had before it), and that fill may
// land after our write.
void X11Pasteboard::replace_with_items(const std::vector<SnapshotItem>& items) {
    if (!wait_out_paste_dialog()) {
        (void)write_left_alone();  // theirs wins, over the clear and the write alike
        return;
    }
    owner_->run([&] {
        owner_->set_owner(owner_->clipboard, offer_of_items(owner_->display.get(), items));
        return_primary();
    });
}

void X11Pasteboard::replace_with_text(std::string_view text, bool transient) {
    if (!wait_out_paste_dialog()) {
        (void)write_left_alone();
        return;
    }
    auto data = std::make_shared<const std::string>(text);
    owner_->run([this, data, transient] {
        owner_->set_owner(owner_->clipboard, plain_text_offer(owner_->display.get(), data, transient));
        return_primary();
    });
}

std::int64_t X11Pasteboard::change_count() { return owner_->count.load(); }

std::optional<std::string> X11Pasteboard::read_text(std::size_t limit) {
    std::lock_guard lock(reader_->mutex);
    return bounded_text(*reader_, reader_->clipboard, limit);
}

bool X11Pasteboard::paste_taken() {
    std::optional<NotedPaste> paste;
    {
        std::lock_guard lock(paste_mutex_);
        if (noted_paste_ && noted_paste_->thread == std::this_thread::get_id()) paste = noted_paste_;
    }
    if (!paste) return true;
    std::vector<unsigned long> askers;
    bool pasted_still_up = false;
    owner_->run([&] {
        pasted_still_up = owner_->clipboard_offer.load() == paste->offer;
        if (pasted_still_up && owner_->offers[0]) askers = owner_->offers[0]->asked_by;
        if (owner_->offers[1] && owner_->offers[1]->lent)
            askers.insert(askers.end(), owner_->offers[1]->asked_by.begin(), owner_->offers[1]->asked_by.end());
    });
    // Nothing left to wait for: somebody else's copy is up now.
    if (!pasted_still_up) return true;
    return std::any_of(askers.begin(), askers.end(),
                       [&](unsigned long window) { return paste->watch.of_pasted_into_client(window); });
}

bool X11Pasteboard::copy_primary_to_clipboard(const std::function<bool(unsigned long owner)>& owned_by_front) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(reader_->mutex);
        const Window owner = XGetSelectionOwner(reader_->display.get(), reader_->primary);
        // Left over from another application, or from an earlier paste of
        // ours: not what is selected in the front one.
        if (owner == None || !owned_by_front(owner)) return false;
        text = bounded_text(*reader_, reader_->primary);
    }
    if (!text) return false;
    auto data = std::make_shared<const std::string>(std::move(*text));
    owner_->run(
        [this, data] { owner_->set_owner(owner_->clipboard, plain_text_offer(owner_->display.get(), data, false)); });
    return true;
}

bool X11Pasteboard::lend_clipboard_to_primary() {
    std::optional<std::string> text, before;
    {
        std::lock_guard lock(reader_->mutex);
        text = bounded_text(*reader_, reader_->clipboard);
        if (!text) return false;
        before = bounded_text(*reader_, reader_->primary);
    }
    auto data = std::make_shared<const std::string>(std::move(*text));
    owner_->run([this, data, &before] {
        // A loan still out keeps what PRIMARY held before the first one:
        // what it holds now is only our own lent text.
        const bool still_lent = owner_->offers[1] && owner_->offers[1]->lent;
        Owner::Offer offer = plain_text_offer(owner_->display.get(), data, true);
        offer.lent = true;
        owner_->set_owner(owner_->primary, std::move(offer));
        if (!still_lent) owner_->primary_before_loan = std::move(before);
    });
    return true;
}

// Owner thread. PRIMARY goes back to what it held before the loan, unless
// somebody has selected something since, which wins.
void X11Pasteboard::return_primary() {
    auto& lent = owner_->offers[1];
    if (lent && lent->lent) {
        std::optional<Owner::Offer> back;
        if (owner_->primary_before_loan)
            back =
                plain_text_offer(owner_->display.get(),
                                 std::make_shared<const std::string>(std::move(*owner_->primary_before_loan)), false);
        owner_->set_owner(owner_->primary, std::move(back));
    }
    owner_->primary_before_loan.reset();
}

}  // namespace lumeran::x11
