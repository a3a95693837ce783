// Our header first: Xlib defines "Status" as a macro.
#include "platform/clipboard.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/x11_link.h"
#include "platform/x11_served.h"

namespace platform::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

struct Atoms {
    Atom clipboard, targets, utf8, text, plain, plain_utf8, incr, property, timestamp, multiple, save_targets;
    explicit Atoms(Display* d)
        : clipboard(XInternAtom(d, "CLIPBOARD", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)),
          text(XInternAtom(d, "TEXT", False)),
          plain(XInternAtom(d, "text/plain", False)),
          plain_utf8(XInternAtom(d, "text/plain;charset=utf-8", False)),
          incr(XInternAtom(d, "INCR", False)),
          property(XInternAtom(d, "VL_CLIPBOARD", False)),
          timestamp(XInternAtom(d, "TIMESTAMP", False)),
          multiple(XInternAtom(d, "MULTIPLE", False)),
          save_targets(XInternAtom(d, "SAVE_TARGETS", False)) {}
};

Window hidden_window(Display* d) {
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    return XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWEventMask, &attrs);
}

std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
            i += 2;
        } else {
            out += '?';
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

// A transfer too large for one property, sent in pieces as the requestor
// deletes each one.
struct Incremental {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::string data;
    std::size_t sent = 0;
};

// The owner side: holds the text and answers requests on its own thread.
class Owner : public std::enable_shared_from_this<Owner> {
public:
    explicit Owner(std::string name) : name_(std::move(name)) {}

    bool begin() {
        if (!link_.ok()) return false;
        atoms_ = std::make_unique<Atoms>(link_.display());
        window_ = hidden_window(link_.display());
        return served_.begin(
                "vl-clipboard", shared_from_this(),
                [this](XEvent& e) {
                    if (e.type == SelectionRequest) on_request(e.xselectionrequest);
                    if (e.type == PropertyNotify) on_property(e.xproperty);
                    if (e.type == SelectionClear) on_selection_clear(e.xselectionclear);
                },
                [this] { on_clear(); });
    }

    bool serves(const std::string& name) const { return served_.running() && !served_.dead() && name == name_; }

    lib::Result<void> take(const std::string& text, Selections where) {
        return on_thread([this, text, where] {
            const bool primary = where == Selections::ClipboardAndPrimary;
            {
                std::lock_guard lock(lock_);
                text_ = text;
                latest_ = text;
                owned_ = true;
                watching_ = false;
                fetchers_.clear();
                if (primary) {
                    primary_text_ = text;
                    primary_owned_ = true;
                }
            }
            if (!own(atoms_->clipboard)) {
                std::lock_guard lock(lock_);
                owned_ = false;
                return lib::Result<void>(lib::fail("буфер обмена занят (X-сервер не отдал CLIPBOARD)"));
            }
            if (primary && !own(XA_PRIMARY)) {
                std::lock_guard lock(lock_);
                primary_owned_ = false;
                return lib::Result<void>(lib::fail("буфер обмена занят (X-сервер не отдал PRIMARY)"));
            }
            return lib::Result<void>();
        });
    }

    lib::Result<void> put_primary(const std::optional<std::string>& text) {
        return on_thread([this, text] {
            if (!text) {
                bool ours = false;
                {
                    std::lock_guard lock(lock_);
                    ours = std::exchange(primary_owned_, false);
                    primary_text_.clear();
                }
                // Only our own selection is given up, never another program's.
                if (ours && XGetSelectionOwner(link_.display(), XA_PRIMARY) == window_) {
                    XSetSelectionOwner(link_.display(), XA_PRIMARY, None, CurrentTime);
                    (void)link_.sync_error();
                }
                return lib::Result<void>();
            }
            {
                std::lock_guard lock(lock_);
                primary_text_ = *text;
                primary_owned_ = true;
            }
            if (!own(XA_PRIMARY)) {
                std::lock_guard lock(lock_);
                primary_owned_ = false;
                return lib::Result<void>(lib::fail("буфер обмена занят (X-сервер не отдал PRIMARY)"));
            }
            return lib::Result<void>();
        });
    }

    void watch() {
        std::lock_guard lock(lock_);
        watching_ = true;
        fetchers_.clear();
    }

    bool wait_fetched_by(Window window, std::chrono::milliseconds limit) {
        if (!link_.ok()) return false;
        const XID client = client_of(window);
        std::unique_lock lock(lock_);
        const auto fetched = [&] { return std::ranges::find(fetchers_, client) != fetchers_.end(); };
        // A clipboard manager that takes the CLIPBOARD over leaves PRIMARY,
        // which a terminal pastes, still ours to serve.
        changed_.wait_for(lock, limit, [&] {
            return fetched() || !((owned_ && text_ == latest_) || (primary_owned_ && primary_text_ == latest_));
        });
        return fetched();
    }

private:
    // Runs the selection work on the connection's thread and waits for it.
    template <class Work>
    lib::Result<void> on_thread(Work work) {
        auto task = std::make_shared<std::packaged_task<lib::Result<void>()>>([this, work = std::move(work)] {
            if (!served_.running()) return lib::Result<void>(lib::fail("буфер обмена занят (владелец закрылся)"));
            return work();
        });
        auto done = task->get_future();
        served_.post([task] { (*task)(); });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return lib::fail("буфер обмена занят (дисплей не ответил)");
        return done.get();
    }

    // A program asks for a selection from any window of its own (GTK from a
    // hidden one), not from the one it shows: the client says whose it is.
    XID client_of(Window window) const { return x11::client_of(link_.display(), window); }

    bool own(Atom selection) {
        Display* d = link_.display();
        XSetSelectionOwner(d, selection, window_, CurrentTime);
        const bool ours = XGetSelectionOwner(d, selection) == window_;
        (void)link_.sync_error();
        return ours;
    }

    void on_selection_clear(const XSelectionClearEvent& e) {
        if (e.selection == XA_PRIMARY) {
            bool clipboard = false;
            {
                std::lock_guard lock(lock_);
                primary_owned_ = false;
                primary_text_.clear();
                clipboard = owned_;
            }
            changed_.notify_all();
            if (!clipboard) served_.stop_serving();
            return;
        }
        // Another program owns the clipboard now (a clipboard manager takes
        // every new text over); PRIMARY may still be ours to serve.
        bool primary = false;
        {
            std::lock_guard lock(lock_);
            owned_ = false;
            text_.clear();
            primary = primary_owned_;
        }
        changed_.notify_all();
        if (!primary) served_.stop_serving();
    }

    std::size_t max_piece() const {
        const long words = XExtendedMaxRequestSize(link_.display()) ? XExtendedMaxRequestSize(link_.display())
                                                                    : XMaxRequestSize(link_.display());
        return static_cast<std::size_t>(std::min<long>(words * 4 - 256, 1 << 20));
    }

    bool is_text_target(Atom target) const {
        return target == atoms_->utf8 || target == atoms_->text || target == atoms_->plain ||
               target == atoms_->plain_utf8 || target == XA_STRING;
    }

    Atom answer(const XSelectionRequestEvent& r) {
        Display* d = link_.display();
        const Atom property = r.property == None ? r.target : r.property;
        const bool primary = r.selection == XA_PRIMARY;
        std::string text;
        {
            std::lock_guard lock(lock_);
            if (!(primary ? primary_owned_ : owned_)) return None;
            text = primary ? primary_text_ : text_;
        }
        if (r.target == atoms_->targets) {
            const Atom offered[] = {atoms_->targets, atoms_->utf8,  XA_STRING,
                                    atoms_->text,    atoms_->plain, atoms_->plain_utf8};
            XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), std::size(offered));
            return property;
        }
        if (!is_text_target(r.target)) return None;
        const std::string data = r.target == XA_STRING ? latin1(text) : text;
        const Atom type = r.target == XA_STRING ? XA_STRING : atoms_->utf8;
        if (data.size() > max_piece()) {
            XSelectInput(d, r.requestor, PropertyChangeMask);
            const long size = static_cast<long>(data.size());
            XChangeProperty(d, r.requestor, property, atoms_->incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            incremental_[r.requestor] = {r.requestor, property, type, data, 0};
        } else {
            XChangeProperty(d, r.requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
        }
        {
            std::lock_guard lock(lock_);
            // PRIMARY left from an earlier write is not the latest text.
            if (watching_ && (!primary || text == latest_)) fetchers_.push_back(client_of(r.requestor));
        }
        changed_.notify_all();
        return property;
    }

    void on_request(const XSelectionRequestEvent& r) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = r.display;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = r.selection == atoms_->clipboard || r.selection == XA_PRIMARY ? answer(r) : None;
        XSendEvent(link_.display(), r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        (void)link_.sync_error();
    }

    void on_property(const XPropertyEvent& p) {
        if (p.state != PropertyDelete) return;
        const auto it = incremental_.find(p.window);
        if (it == incremental_.end() || it->second.property != p.atom) return;
        auto& t = it->second;
        const std::size_t n = std::min(max_piece(), t.data.size() - t.sent);
        XChangeProperty(link_.display(), t.requestor, t.property, t.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.data.data() + t.sent), static_cast<int>(n));
        t.sent += n;
        if (n == 0) {
            XSelectInput(link_.display(), t.requestor, NoEventMask);
            incremental_.erase(it);
        }
        (void)link_.sync_error();
    }

    void on_clear() {
        {
            std::lock_guard lock(lock_);
            owned_ = false;
            text_.clear();
            primary_owned_ = false;
            primary_text_.clear();
        }
        changed_.notify_all();
    }

    std::string name_;
    x11::ServedLink served_;
    x11::Link& link_ = served_.link();
    std::unique_ptr<Atoms> atoms_;
    Window window_ = None;
    std::map<Window, Incremental> incremental_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string text_;
    bool owned_ = false;
    std::string primary_text_;
    bool primary_owned_ = false;
    // The text of the latest write, whichever selection still serves it.
    std::string latest_;
    // The clients that fetched the latest text since `watch`.
    bool watching_ = false;
    std::vector<XID> fetchers_;
};

std::shared_ptr<Owner> owner() {
    static std::mutex lock;
    static std::shared_ptr<Owner> current;
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    std::lock_guard guard(lock);
    if (!current || !current->serves(name)) {
        current = std::make_shared<Owner>(name);
        (void)current->begin();
    }
    return current;
}

// One conversion on a connection of its own: the raw property, following
// INCR transfers. Nothing when the owner refused; an error on time-out.
class Reader {
public:
    Reader() {
        if (!link_.ok()) return;
        atoms_ = std::make_unique<Atoms>(link_.display());
        window_ = hidden_window(link_.display());
    }
    ~Reader() {
        if (window_ != None) XDestroyWindow(link_.display(), window_);
    }

    bool ok() const { return link_.ok(); }
    const Atoms& atoms() const { return *atoms_; }
    void use(Selection which) { selection_ = which == Selection::Primary ? XA_PRIMARY : atoms_->clipboard; }
    bool has_owner() { return XGetSelectionOwner(link_.display(), selection()) != None; }

    // The text forms, and every "text/…" type but a list of files.
    bool is_text(Atom t) {
        if (t == atoms_->utf8 || t == atoms_->text || t == XA_STRING) return true;
        char* name = XGetAtomName(link_.display(), t);
        if (!name) return false;
        const std::string n = name;
        XFree(name);
        return n == "COMPOUND_TEXT" || (n.starts_with("text/") && n != "text/uri-list");
    }

    struct Data {
        Atom type = None;
        std::vector<unsigned char> bytes;
        int format = 8;
    };

    lib::Result<std::optional<Data>> convert(Atom target, Clock::time_point deadline) {
        Display* d = link_.display();
        XConvertSelection(d, selection(), target, atoms_->property, window_, CurrentTime);
        XFlush(d);
        XEvent e;
        if (!wait_event(
                    deadline, [&](XEvent& ev) { return ev.type == SelectionNotify; }, e))
            return lib::fail("владелец буфера обмена не ответил");
        if (e.xselection.property == None) return std::optional<Data>();
        auto first = take_property();
        if (first.type != atoms_->incr) return std::optional<Data>(std::move(first));
        Data whole;
        for (;;) {
            if (!wait_event(
                        deadline,
                        [&](XEvent& ev) {
                            return ev.type == PropertyNotify && ev.xproperty.atom == atoms_->property &&
                                   ev.xproperty.state == PropertyNewValue;
                        },
                        e))
                return lib::fail("владелец буфера обмена не ответил");
            auto piece = take_property();
            if (piece.bytes.empty()) return std::optional<Data>(std::move(whole));
            whole.type = piece.type;
            whole.format = piece.format;
            whole.bytes.insert(whole.bytes.end(), piece.bytes.begin(), piece.bytes.end());
        }
    }

private:
    Atom selection() const { return selection_ == None ? atoms_->clipboard : selection_; }

    Data take_property() {
        Display* d = link_.display();
        Data out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window_, atoms_->property, 0, 0x7fffffff / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            out.bytes.assign(data, data + count * unit);
            out.type = type;
            out.format = format;
        }
        if (data) XFree(data);
        XFlush(d);
        return out;
    }

    bool wait_event(Clock::time_point deadline, const std::function<bool(XEvent&)>& wanted, XEvent& out) {
        Display* d = link_.display();
        for (;;) {
            while (XPending(d) > 0) {
                XNextEvent(d, &out);
                if (wanted(out)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left));
        }
    }

    x11::Link link_;
    std::unique_ptr<Atoms> atoms_;
    Window window_ = None;
    Atom selection_ = None;
};

bool is_meta(const Atoms& a, Atom t) {
    return t == a.targets || t == a.timestamp || t == a.multiple || t == a.save_targets;
}

}  // namespace

lib::Result<Content> content(std::chrono::milliseconds limit) {
    Reader reader;
    if (!reader.ok()) return lib::fail("нет дисплея X11");
    if (!reader.has_owner()) return Content::Empty;
    auto got = reader.convert(reader.atoms().targets, Clock::now() + limit);
    if (!got) return lib::fail(got.error());
    if (!*got || (*got)->format != 32) return Content::Other;
    const auto& bytes = (*got)->bytes;
    const auto* atoms = reinterpret_cast<const long*>(bytes.data());
    const std::size_t n = bytes.size() / sizeof(long);
    bool any_text = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Atom t = static_cast<Atom>(atoms[i]);
        if (is_meta(reader.atoms(), t)) continue;
        if (!reader.is_text(t)) return Content::Other;
        any_text = true;
    }
    return any_text ? Content::Text : Content::Empty;
}

lib::Result<std::optional<std::string>> read_text(std::chrono::milliseconds limit, Selection which) {
    Reader reader;
    if (!reader.ok()) return lib::fail("нет дисплея X11");
    reader.use(which);
    if (!reader.has_owner()) return std::optional<std::string>();
    auto got = reader.convert(reader.atoms().utf8, Clock::now() + limit);
    if (!got) return lib::fail(got.error());
    if (!*got || (*got)->format != 8) return std::optional<std::string>();
    const auto& bytes = (*got)->bytes;
    return std::optional<std::string>(std::string(bytes.begin(), bytes.end()));
}

lib::Result<void> write_text(const std::string& text, Selections where) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    // An owner that is just closing (another program took the clipboard)
    // makes way for a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto o = owner();
        if (!o->serves(name)) return lib::fail("буфер обмена занят (нет дисплея X11)");
        auto taken = o->take(text, where);
        if (taken || o->serves(name)) return taken;
    }
    return lib::fail("буфер обмена занят (владелец закрылся)");
}

lib::Result<void> restore_primary(const std::optional<std::string>& text) {
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto o = owner();
        if (!o->serves(name)) return lib::fail("буфер обмена занят (нет дисплея X11)");
        auto put = o->put_primary(text);
        if (put || o->serves(name)) return put;
    }
    return lib::fail("буфер обмена занят (владелец закрылся)");
}

void watch_fetches() { owner()->watch(); }

bool wait_fetched_by(std::uint64_t window, std::chrono::milliseconds limit) {
    return owner()->wait_fetched_by(static_cast<Window>(window), limit);
}

}  // namespace platform::clipboard
