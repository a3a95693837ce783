// Our header first: Xlib defines "Status" as a macro.
#include "platform/global_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/thread_name.h"
#include "platform/x11_link.h"
#include "platform/x11_served.h"

namespace platform {
namespace {

// One held shortcut as the server knows it. mask has no lock bits, so on_key() can compare it with
// an event's state once that is cut down to kRelevant.
struct Grab {
    Shortcut shortcut;
    KeyCode code = 0;
    unsigned mask = 0;
};

// One ordered queue of key events for the delivery thread.
class Deliveries {
public:
    void push(Shortcut s, KeyEvent e) {
        {
            std::lock_guard lock(lock_);
            queue_.emplace_back(std::move(s), e);
        }
        wake_.notify_one();
    }
    void set_handler(ShortcutHandler h) {
        std::lock_guard lock(lock_);
        handler_ = std::move(h);
    }
    void run() {
        for (;;) {
            std::pair<Shortcut, KeyEvent> next;
            ShortcutHandler handler;
            {
                std::unique_lock lock(lock_);
                wake_.wait(lock, [&] { return !queue_.empty(); });
                next = std::move(queue_.front());
                queue_.pop_front();
                // The handler is copied under the lock but called outside it, so push() and
                // set_handler() do not wait for a slow handler, and the handler itself may call
                // them. An event taken while no handler is set is dropped.
                handler = handler_;
            }
            if (handler) handler(next.first, next.second);
        }
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::pair<Shortcut, KeyEvent>> queue_;
    ShortcutHandler handler_;
};

Deliveries& deliveries() {
    static auto* d = [] {
        // Never deleted: the detached thread uses the queue until the process ends, so destroying
        // it at exit would pull it from under run().
        auto* made = new Deliveries();
        std::thread([made] {
            set_thread_name("vl-hotkey-events");
            made->run();
        }).detach();
        return made;
    }();
    return *d;
}

// Ctrl+Alt gives ControlMask (4) | Mod1Mask (8) = 12.
unsigned x_mask(unsigned modifiers) {
    unsigned m = 0;
    if (modifiers & kModShift) m |= ShiftMask;
    if (modifiers & kModCtrl) m |= ControlMask;
    if (modifiers & kModAlt) m |= Mod1Mask;
    if (modifiers & kModSuper) m |= Mod4Mask;
    return m;
}

// The modifier bit NumLock sits on (Mod2 on most keymaps).
unsigned num_lock_mask(Display* d) {
    const KeyCode num = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned mask = 0;
    // The map is eight rows of max_keypermod codes, and the row index is the modifier bit: row 4
    // gives 1 << 4 = 16, Mod2Mask. Unused slots hold 0, so a keymap without NumLock must skip the
    // search.
    for (int mod = 0; mod < 8 && num != 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == num) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

// The X side: its own connection, served on its own thread. Requests from
// other threads are run there, between events.
class Grabber : public std::enable_shared_from_this<Grabber> {
public:
    explicit Grabber(std::string name) : name_(std::move(name)) {}

    // Starts serving; false when there is no display.
    bool begin() {
        auto& link = served_.link();
        if (!link.ok()) return false;
        Bool supported = False;
        // With detectable auto-repeat a held key sends repeated presses without releases between
        // them, so Released marks the real letting go.
        XkbSetDetectableAutoRepeat(link.display(), True, &supported);
        // A grab matches the modifier state exactly, so each lock combination needs its own: with
        // NumLock on Mod2 the extras are 0, 2, 16 and 18.
        lock_masks_ = {0u, static_cast<unsigned>(LockMask), num_lock_mask(link.display()),
                       static_cast<unsigned>(LockMask) | num_lock_mask(link.display())};
        XSelectInput(link.display(), link.root(), KeyPressMask | KeyReleaseMask);
        // shared_from_this() requires that a shared_ptr already owns the object, as
        // register_shortcut() arranges.
        return served_.begin(
                "vl-hotkeys", shared_from_this(),
                [this](XEvent& event) {
                    if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey, event.type == KeyPress);
                },
                nullptr);
    }

    bool serves(const std::string& name) const { return served_.running() && !served_.dead() && name == name_; }

    lib::Result<void> run(std::function<lib::Result<void>()> job) {
        if (!served_.running() || served_.dead()) return lib::fail("нет дисплея X11 для горячих клавиш");
        // std::function needs a copyable callable and packaged_task is move-only, hence the
        // shared_ptr. It also keeps the task alive if this call gives up waiting first.
        auto task = std::make_shared<std::packaged_task<lib::Result<void>()>>(std::move(job));
        auto done = task->get_future();
        served_.post([task] { (*task)(); });
        // A display lost meanwhile never runs the job.
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return lib::fail("дисплей X11 не ответил");
        return done.get();
    }

    // Ends the thread and closes the connection after the jobs before it.
    void quit() {
        (void)run([this] {
            served_.stop_serving();
            return lib::Result<void>();
        });
    }

    lib::Result<void> grab(const Shortcut& s) {
        auto& link = served_.link();
        if (!served_.running()) return lib::fail("нет дисплея X11 для горячих клавиш");
        Display* d = link.display();
        const KeySym sym = XStringToKeysym(s.key.c_str());
        if (sym == NoSymbol) return lib::fail("клавиша «" + s.key + "» неизвестна X-серверу");
        const KeyCode code = XKeysymToKeycode(d, sym);
        // Code 0 must not reach XGrabKey, where it means AnyKey and would grab the whole keyboard
        // for these modifiers.
        if (code == 0) return lib::fail("клавиши «" + s.key + "» нет на клавиатуре");
        const unsigned mask = x_mask(s.modifiers);
        (void)link.sync_error();
        for (const unsigned extra : lock_masks_)
            XGrabKey(d, code, mask | extra, link.root(), False, GrabModeAsync, GrabModeAsync);
        // X reports request errors asynchronously, so the outcome is known only after this sync.
        // The one before the loop discards errors left from earlier requests.
        if (const int error = link.sync_error(); error != 0) {
            // All variants or none: one refusal takes back those that succeeded, and the shortcut
            // is not recorded.
            for (const unsigned extra : lock_masks_) XUngrabKey(d, code, mask | extra, link.root());
            (void)link.sync_error();
            return lib::fail(x11::error_text(d, error));
        }
        grabs_.push_back({s, code, mask});
        return {};
    }

    lib::Result<void> ungrab_all() {
        auto& link = served_.link();
        if (!served_.running()) return lib::fail("нет дисплея X11 для горячих клавиш");
        for (const auto& g : grabs_)
            for (const unsigned extra : lock_masks_) XUngrabKey(link.display(), g.code, g.mask | extra, link.root());
        grabs_.clear();
        // A key still held now sends no Released later, since on_key() finds no entry for it.
        down_.clear();
        (void)link.sync_error();
        return {};
    }

private:
    static constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

    void on_key(const XKeyEvent& e, bool press) {
        if (press) {
            for (const auto& g : grabs_) {
                // With NumLock on Mod2, Ctrl+key arrives with state 4 | 16 = 20; masking with
                // kRelevant leaves 4, which equals the grab's mask.
                if (g.code == e.keycode && g.mask == (e.state & kRelevant)) {
                    down_[e.keycode] = g.shortcut;
                    deliveries().push(g.shortcut, KeyEvent::Pressed);
                    return;
                }
            }
            return;
        }
        // The release belongs to the press of the same key, whatever
        // modifiers were let go first.
        const auto it = down_.find(e.keycode);
        if (it == down_.end()) return;
        deliveries().push(it->second, KeyEvent::Released);
        down_.erase(it);
    }

    std::string name_;
    x11::ServedLink served_;
    std::vector<unsigned> lock_masks_;
    // grabs_ and down_ are touched only by jobs and events on the serving thread, so they need no
    // lock.
    std::vector<Grab> grabs_;
    std::map<unsigned, Shortcut> down_;
};

std::mutex& grabber_lock() {
    static std::mutex lock;
    return lock;
}

// The grabber of the current display while shortcuts are held; the caller
// holds grabber_lock().
std::shared_ptr<Grabber>& current_grabber() {
    static std::shared_ptr<Grabber> current;
    return current;
}

std::string display_name() {
    const char* env = std::getenv("DISPLAY");
    return env ? env : "";
}

}  // namespace

void set_shortcut_handler(ShortcutHandler handler) { deliveries().set_handler(std::move(handler)); }

lib::Result<void> register_shortcut(const Shortcut& shortcut) {
    std::lock_guard guard(grabber_lock());
    auto& g = current_grabber();
    // A new display, or one that went away: a new connection.
    if (!g || !g->serves(display_name())) {
        // The result of begin() can be ignored: with no connection being served, run() below
        // reports the missing display.
        g = std::make_shared<Grabber>(display_name());
        (void)g->begin();
    }
    // Copying the shared_ptr keeps the grabber alive until the job has run, even if the static
    // slot is replaced or reset.
    return g->run([g = g, shortcut] { return g->grab(shortcut); });
}

void unregister_all_shortcuts() {
    std::lock_guard guard(grabber_lock());
    auto& g = current_grabber();
    if (!g) return;
    // Without shortcuts no connection is kept.
    (void)g->run([g = g] { return g->ungrab_all(); });
    // The grabs go first, while the thread still serves jobs; quit() then stops it.
    g->quit();
    g.reset();
}

}  // namespace platform
