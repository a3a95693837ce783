#include "gui/probe_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "calls/calls.h"
#include "jobs/app_state.h"
#include "dictation/dictation.h"
#include "hotkeys/hotkey_state.h"
#include "app/hooks.h"
#include "app/main_window.h"
#include "lib/state_store.h"
#include "platform/gui.h"
#include "platform/process.h"
#include "platform/webview.h"
#include "shell/gtk_host.h"
#include "ui_close/coordinator.h"
#include "updater/pending_update.h"
#include "test_paths.h"

namespace probe {

void print(const std::string& step, const nlohmann::json& result) {
    std::printf("%s\n", nlohmann::json{{"step", step}, {"result", result}}.dump().c_str());
    std::fflush(stdout);
}

void finish(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

void later(int ms, std::function<void()> then) {
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        platform::gui_post(then);
    }).detach();
}

void poll(const std::string& body, std::function<bool(const nlohmann::json&)> ok,
          std::function<void(const nlohmann::json&)> then, int tries) {
    poll_window("main", body, std::move(ok), std::move(then), tries);
}

namespace {

// A page function that never returns (a promise left pending) would hold the
// probe until the test's own limit with nothing said: a minute without an
// answer ends it with a "timeout" step.
class UnansweredWatch {
public:
    std::uint64_t asked(const std::string& label) {
        std::lock_guard lock(lock_);
        if (!thread_started_) {
            thread_started_ = true;
            std::thread([this] { watch(); }).detach();
        }
        waiting_[++last_id_] = {label, std::chrono::steady_clock::now()};
        return last_id_;
    }
    void answered(std::uint64_t id) {
        std::lock_guard lock(lock_);
        waiting_.erase(id);
    }

private:
    void watch() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::lock_guard lock(lock_);
            for (const auto& [id, asked] : waiting_) {
                if (std::chrono::steady_clock::now() - asked.second < std::chrono::minutes(1)) continue;
                print("timeout", {asked.first, "the page gave no answer for a minute"});
                finish(1);
            }
        }
    }

    std::mutex lock_;
    bool thread_started_ = false;
    std::uint64_t last_id_ = 0;
    std::map<std::uint64_t, std::pair<std::string, std::chrono::steady_clock::time_point>> waiting_;
};

UnansweredWatch& unanswered() {
    static auto* watch = new UnansweredWatch;  // never destroyed: its thread outlives main's return
    return *watch;
}

// Asks `tries` times, a tenth of a second apart, but no longer than three
// times that in all: on a very busy machine each answer takes long, and the
// count alone would stretch the wait past the test's own limit, with nothing said.
void poll_until(const std::string& label, const std::string& body, std::function<bool(const nlohmann::json&)> ok,
                std::function<void(const nlohmann::json&)> then, int tries,
                std::chrono::steady_clock::time_point give_up) {
    const auto asked = unanswered().asked(label);
    platform::call_page_function(label, body, [=](lib::Result<std::string> result) {
        unanswered().answered(asked);
        nlohmann::json value = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json(result.error());
        if (result && ok(value)) return then(value);
        if (tries <= 0 || std::chrono::steady_clock::now() >= give_up) {
            print("timeout", {label, value});
            finish(1);
        }
        later(100, [=] { poll_until(label, body, ok, then, tries - 1, give_up); });
    });
}

}  // namespace

void poll_window(const std::string& label, const std::string& body, std::function<bool(const nlohmann::json&)> ok,
                 std::function<void(const nlohmann::json&)> then, int tries) {
    poll_until(label, body, std::move(ok), std::move(then), tries,
               std::chrono::steady_clock::now() + std::chrono::milliseconds(300) * tries);
}

void after_picture(const std::filesystem::path& dir, const std::string& name, std::function<void()> next) {
    auto check = std::make_shared<std::function<void(int)>>();
    *check = [=](int tries) {
        if (std::filesystem::exists(dir / (name + ".taken"))) return next();
        if (tries <= 0) {
            print("timeout", name);
            finish(1);
        }
        later(100, [=] { (*check)(tries - 1); });
    };
    (*check)(600);
}

namespace {

// The program starts itself for its children (the plug-in host): they must be
// the program, not this probe, which would open a second main window. A probe
// that already named another program keeps it.
void children_run_the_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && platform::executable_path() == self) platform::set_executable_path_for_tests(VELMORA_EXE);
}

}  // namespace

int run_main_window(const std::string& why, std::function<void()> opened) {
    children_run_the_program();
    // A test that placed the program's components in a folder of its own names it.
    if (const char* models = std::getenv("VELMORA_TEST_MODELS"); models && *models)
        platform::set_executable_path_for_tests(std::filesystem::path(models) / "velmora");
    lib::states().manage(std::make_shared<jobs::AppState>());
    lib::states().manage(std::make_shared<ui_close::Coordinator>());
    lib::states().manage(std::make_shared<updater::PendingUpdate>());
    lib::states().manage(std::make_shared<hotkeys::HotkeyState>());
    lib::states().manage(std::make_shared<dictation::Dictation>());
    lib::states().manage(std::make_shared<calls::Calls>());
    app::install_hooks();
    if (!platform::gui_init()) {
        print("display", "no display");
        return 2;
    }
    static shell::GtkHost host(shell::generate_context());
    lib::set_app(&host);
    host.run([why, opened] {
        main_window::open(host, why, std::nullopt);
        opened();
    });
    return 3;
}

}  // namespace probe
