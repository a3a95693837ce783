#pragma once
// Running the program in the background on the test's display, and finding
// its windows there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_lines.h"
#include "support/process.h"

namespace guitest {

using namespace std::chrono_literals;

// A child process with its output in a file; killed if still running at the end.
// `env` ("NAME=value") is added to the environment it inherits.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::filesystem::path& output, const std::vector<std::string>& env = {}) {
        const auto args = testsupport::exec_argv(argv);
        const auto vars = testsupport::exec_env(env);
        // Emptied before the start: a reader at once must not take a last run's output for this one's.
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
        if (fd >= 0) ::close(fd);
    }
    ~Background() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() { return !status_ && !reap(false); }

    // The exit code once the process has ended within `limit`, else nothing.
    std::optional<int> wait(std::chrono::seconds limit) {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -WTERMSIG(*status_);
    }

private:
    bool reap(bool block) {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
        status_ = status;
        return true;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A top-level window as xwininfo reports it.
struct XWindow {
    std::string id;
    int width = 0;
    int height = 0;
};

// The shown windows titled `title` of the class "velmora" (GTK's hidden
// leader window carries the same name and is left out).
inline std::vector<XWindow> find_windows(const std::string& title) {
    const auto tree = testsupport::run_process({"/usr/bin/xwininfo", "-root", "-tree"});
    std::vector<XWindow> found;
    const std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\(\"velmora\" \"[^\"]*\"\\)\\s+(\\d+)x(\\d+)");
    for (std::sregex_iterator it(tree.out.begin(), tree.out.end(), line), end; it != end; ++it) {
        const auto state = testsupport::run_process({"/usr/bin/xwininfo", "-id", (*it)[1]});
        if (state.out.find("Map State: IsViewable") == std::string::npos) continue;
        found.push_back({(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3])});
    }
    return found;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline bool logged(const std::string& entry) {
    for (const auto& e : testsupport::log_entries())
        if (e == entry) return true;
    return false;
}

// Whether the shown text holds every one of the parts.
inline testing::AssertionResult shows(const nlohmann::json& text, const std::vector<std::string>& parts) {
    if (!text.is_string()) return testing::AssertionFailure() << "no text: " << text;
    const std::string& t = text.get_ref<const std::string&>();
    for (const auto& p : parts)
        if (t.find(p) == std::string::npos) return testing::AssertionFailure() << "«" << p << "» is not in:\n" << t;
    return testing::AssertionSuccess();
}

// The id of the 1360×900 window of that title on the display, or nothing.
inline std::string shot_window_of(const std::string& title) {
    const auto tree = testsupport::run_process({"/usr/bin/xwininfo", "-root", "-tree"});
    const std::regex line("(0x[0-9a-f]+) \"" + title + "\": \\([^)]*\\)\\s+1360x900");
    std::smatch m;
    return std::regex_search(tree.out, m, line) ? m[1].str() : "";
}

}  // namespace guitest
