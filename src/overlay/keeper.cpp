#include "overlay/keeper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/threads.h"

namespace overlay {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassEvery = 750ms;
constexpr auto kAnswerWithin = 2s;
constexpr std::uint32_t kMissesBeforeSeen = 12;

// Never destroyed: the detached keeper thread may still run while the program exits.
std::mutex& list_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<KeeperEntry>& kept_list() {
    static auto* list = new std::vector<KeeperEntry>;
    return *list;
}
std::atomic<std::uint64_t> g_numbers{0};
std::atomic<bool> g_running{false};

int class_of(const std::string& label) {
    if (label == "campreview") return 0;
    if (label == "call") return 1;
    return 2;
}

// What the window shell does for one pass, in list order: the window raised
// last ends on top.
std::vector<KeeperReport> raise_in_order(lib::App& app, const std::vector<KeeperEntry>& copy) {
    std::vector<KeeperReport> reports;
    for (const auto& entry : copy) {
        KeeperStatus status = KeeperStatus::Gone;
        if (app.has_window(entry.label)) {
            status = KeeperStatus::Hidden;
            if (app.window_visible(entry.label).value_or(false)) {
                app.raise_window(entry.label);
                status = KeeperStatus::Raised;
            }
        }
        reports.push_back({entry.label, entry.number, status});
    }
    return reports;
}

bool list_empty() {
    std::lock_guard lock(list_lock());
    return kept_list().empty();
}

void start_thread() {
    if (g_running.exchange(true)) return;
    try {
        // The thread outlives its caller: it works with the installed handle.
        lib::spawn_thread("vl-on-top", [] {
            if (lib::App* app = lib::installed_app()) return keeper_loop(*app);
            std::lock_guard lock(list_lock());
            kept_list().clear();
            g_running.store(false);
        }).detach();
    } catch (const std::system_error&) {
        g_running.store(false);  // the next registration tries again
    }
}

}  // namespace

void enroll(std::vector<KeeperEntry>& list, const std::string& label, std::uint64_t number) {
    std::erase_if(list, [&](const KeeperEntry& e) { return e.label == label; });
    list.push_back({label, number, 0, false});
    std::stable_sort(list.begin(), list.end(),
                     [](const KeeperEntry& a, const KeeperEntry& b) { return class_of(a.label) < class_of(b.label); });
}

void apply_reports(std::vector<KeeperEntry>& list, const std::vector<KeeperReport>& reports) {
    for (const auto& report : reports) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const KeeperEntry& e) {
            return e.label == report.label && e.number == report.number;
        });
        if (it == list.end()) continue;
        switch (report.status) {
            case KeeperStatus::Raised:
                it->seen = true;
                break;
            case KeeperStatus::Hidden:
                if (++it->misses > kMissesBeforeSeen || it->seen) list.erase(it);
                break;
            case KeeperStatus::Gone:
                list.erase(it);
                break;
        }
    }
}

void keep_on_top(lib::App& app, const std::string& label) {
    const auto number = ++g_numbers;
    {
        std::lock_guard lock(list_lock());
        enroll(kept_list(), label, number);
    }
    topmost_step(app, false);
    start_thread();
}

void topmost_step(lib::App& app, bool wait) {
    std::vector<KeeperEntry> copy = kept_windows();
    if (copy.empty()) return;
    if (!wait) {
        (void)raise_in_order(app, copy);
        return;
    }
    // The pass runs apart, so that a window shell that does not answer costs
    // the keeper at most 2 s.
    auto answer = std::make_shared<std::promise<std::vector<KeeperReport>>>();
    auto reports = answer->get_future();
    try {
        lib::spawn_thread("", [&app, copy = std::move(copy), answer] {
            answer->set_value(raise_in_order(app, copy));
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    if (reports.wait_for(kAnswerWithin) != std::future_status::ready) return;
    const auto got = reports.get();
    std::lock_guard lock(list_lock());
    apply_reports(kept_list(), got);
}

void keeper_loop(lib::App& app) {
    for (;;) {
        std::this_thread::sleep_for(kPassEvery);
        // A replaced handle ends the thread; a registration made for the new
        // handle while this one still ran found no need to start another, so
        // its windows are kept from here.
        if (lib::installed_app() != &app) {
            g_running.store(false);
            lib::App* now = lib::installed_app();
            if (now && !list_empty() && !g_running.exchange(true)) return keeper_loop(*now);
            return;
        }
        if (!list_empty()) {
            topmost_step(app, true);
            continue;
        }
        g_running.store(false);
        // A registration may have come between the look and the clear.
        if (list_empty() || g_running.exchange(true)) return;
        topmost_step(app, true);
    }
}

std::vector<KeeperEntry> kept_windows() {
    std::lock_guard lock(list_lock());
    return kept_list();
}

}  // namespace overlay
