// Our header first: Xlib defines "Status" as a macro.
#include "platform/global_keys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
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

namespace platform {
namespace {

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
        auto* made = new Deliveries();
        std::thread([made] {
            set_thread_name("vl-hotkey-events");
            made->run();
        }).detach();
        return made;
    }();
    return *d;
}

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
    ~Grabber() {
        if (dead_) link_.abandon();
        for (const int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    // Starts serving; false when there is no display.
    bool begin() {
        if (!link_.ok()) return false;
        if (pipe(wake_) != 0) return false;
        // A display that goes away ends this grabber's thread, not the program.
        XSetIOErrorExitHandler(link_.display(), on_io_error, this);
        Bool supported = False;
        XkbSetDetectableAutoRepeat(link_.display(), True, &supported);
        lock_masks_ = {0u, static_cast<unsigned>(LockMask), num_lock_mask(link_.display()),
                       static_cast<unsigned>(LockMask) | num_lock_mask(link_.display())};
        XSelectInput(link_.display(), link_.root(), KeyPressMask | KeyReleaseMask);
        XFlush(link_.display());
        running_ = true;
        std::thread([self = shared_from_this()] {
            set_thread_name("vl-hotkeys");
            self->loop();
        }).detach();
        return true;
    }

    bool serves(const std::string& name) const { return running_ && !dead_ && name == name_; }

    lib::Result<void> run(std::function<lib::Result<void>()> job) {
        if (!running_ || dead_) return lib::fail("нет дисплея X11 для горячих клавиш");
        auto task = std::make_shared<std::packaged_task<lib::Result<void>()>>(std::move(job));
        auto done = task->get_future();
        {
            std::lock_guard lock(jobs_lock_);
            jobs_.push_back([task] { (*task)(); });
        }
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
        // A display lost meanwhile never runs the job.
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return lib::fail("дисплей X11 не ответил");
        return done.get();
    }

    // Ends the thread and closes the connection after the jobs before it.
    void quit() {
        (void)run([this] {
            quit_ = true;
            return lib::Result<void>();
        });
    }

    lib::Result<void> grab(const Shortcut& s) {
        if (!running_) return lib::fail("нет дисплея X11 для горячих клавиш");
        Display* d = link_.display();
        const KeySym sym = XStringToKeysym(s.key.c_str());
        if (sym == NoSymbol) return lib::fail("клавиша «" + s.key + "» неизвестна X-серверу");
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (code == 0) return lib::fail("клавиши «" + s.key + "» нет на клавиатуре");
        const unsigned mask = x_mask(s.modifiers);
        (void)link_.sync_error();
        for (const unsigned extra : lock_masks_)
            XGrabKey(d, code, mask | extra, link_.root(), False, GrabModeAsync, GrabModeAsync);
        if (const int error = link_.sync_error(); error != 0) {
            for (const unsigned extra : lock_masks_) XUngrabKey(d, code, mask | extra, link_.root());
            (void)link_.sync_error();
            return lib::fail(x11::error_text(d, error));
        }
        grabs_.push_back({s, code, mask});
        return {};
    }

    lib::Result<void> ungrab_all() {
        if (!running_) return lib::fail("нет дисплея X11 для горячих клавиш");
        for (const auto& g : grabs_)
            for (const unsigned extra : lock_masks_) XUngrabKey(link_.display(), g.code, g.mask | extra, link_.root());
        grabs_.clear();
        down_.clear();
        (void)link_.sync_error();
        return {};
    }

private:
    static constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

    void on_key(const XKeyEvent& e, bool press) {
        if (press) {
            for (const auto& g : grabs_) {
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

    void loop() {
        Display* d = link_.display();
        while (!dead_ && !quit_) {
            while (!dead_ && XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == KeyPress || event.type == KeyRelease) on_key(event.xkey, event.type == KeyPress);
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                char buf[64];
                (void)!read(wake_[0], buf, sizeof buf);
            }
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lock(jobs_lock_);
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) job();
        }
        // Jobs that came too late answer that the grabber is gone.
        running_ = false;
        {
            std::lock_guard lock(jobs_lock_);
            for (auto& job : jobs_) job();
            jobs_.clear();
        }
        if (!dead_) link_.close();
    }

    static void on_io_error(Display*, void* self) { static_cast<Grabber*>(self)->dead_ = true; }

    std::string name_;
    x11::Link link_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::atomic<bool> dead_{false};
    std::atomic<bool> quit_{false};
    std::vector<unsigned> lock_masks_;
    std::vector<Grab> grabs_;
    std::map<unsigned, Shortcut> down_;
    std::mutex jobs_lock_;
    std::deque<std::function<void()>> jobs_;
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
        g = std::make_shared<Grabber>(display_name());
        (void)g->begin();
    }
    return g->run([g = g, shortcut] { return g->grab(shortcut); });
}

void unregister_all_shortcuts() {
    std::lock_guard guard(grabber_lock());
    auto& g = current_grabber();
    if (!g) return;
    // Without shortcuts no connection is kept.
    (void)g->run([g = g] { return g->ungrab_all(); });
    g->quit();
    g.reset();
}

}  // namespace platform
