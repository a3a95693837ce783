#include "youtube/login.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "storage/write_failure.h"
#include "events/events.h"
#include "lib/app.h"
#include "lib/threads.h"
#include "logs/log.h"
#include "platform/private_temp.h"
#include "storage/fsutil.h"
#include "youtube/cookies.h"

namespace youtube {
namespace fs = std::filesystem;
namespace {

constexpr auto kClosedPoll = std::chrono::milliseconds(200);

std::atomic<bool> g_open{false};
std::mutex g_address_lock;
std::string g_address =
        "https://accounts.google.com/ServiceLogin?service=youtube&continue=https%3A%2F%2Fwww.youtube.com%2F";

// Every sign-in ends here, which also lets the next one start.
void report(bool ok, const std::string& error) {
    g_open.store(false);
    events::emit("youtube:login", {{"ok", ok}, {"error", ok ? nlohmann::json(nullptr) : nlohmann::json(error)}});
}

// How a sign-in ended: empty when it was kept, else the user's error text.
using Outcome = std::optional<std::string>;

// Opens the window over a fresh private folder, seeded with the cookies kept
// from an earlier sign-in, waits until the user closes it and keeps what the
// site left in the cookies. The folder is gone when this returns.
Outcome sign_in(lib::App& app) {
    const auto folder = platform::new_private_temp_folder("youtube-login-");
    if (!folder) return "Не удалось подготовить окно входа: " + storage::write_reason(folder.error());
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{*folder};
    const fs::path cookie_file = *folder / "cookies.txt";
    if (const auto kept = stored_cookies()) (void)fsutil::write_atomic(cookie_file, *kept);

    lib::WindowSpec window;
    window.label = std::string(kLoginLabel);
    window.url = login_address();
    window.title = "Вход в YouTube";
    window.width = 520;
    window.height = 720;
    window.center = true;
    window.site_cookie_file = cookie_file;
    if (auto built = app.build_window(window); !built) return "Не удалось открыть окно входа: " + built.error();
    while (app.has_window(kLoginLabel)) std::this_thread::sleep_for(kClosedPoll);

    const auto cookies = fsutil::read_work_file(cookie_file, kCookiesFileLimit);
    if (!cookies || !signed_in(*cookies)) return "Вход не выполнен: окно закрыто до входа в аккаунт";
    if (auto stored = store_cookies(*cookies); !stored) {
        logs::error(stored.error());
        return "Не удалось сохранить вход: " + stored.error();
    }
    logs::info("вход в YouTube сохранён");
    return std::nullopt;
}

// Reports only once the window's folder is removed, so nothing of a finished
// sign-in is left on disk when the page hears of it.
void login_thread(lib::App& app) {
    const auto outcome = sign_in(app);
    report(!outcome, outcome.value_or(""));
}

}  // namespace

std::string login_address() {
    std::lock_guard lock(g_address_lock);
    return g_address;
}

void set_login_address(std::string address) {
    std::lock_guard lock(g_address_lock);
    g_address = std::move(address);
}

void spawn_login(lib::App& app) {
    // One sign-in at a time, also while its window is still being opened.
    if (g_open.exchange(true)) {
        app.show_window(kLoginLabel);
        app.focus_window(kLoginLabel);
        return;
    }
    try {
        lib::spawn_thread("", [&app] { login_thread(app); }).detach();
    } catch (const std::system_error& e) {
        report(false, std::string("Не удалось открыть окно входа: ") + e.what());
    }
}

}  // namespace youtube
