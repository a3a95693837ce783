/*
 * Starts the plug-in host as a child process, collects its output and decides whether the job
 * succeeded. Two detached threads read the child's pipes: one sends standard-output lines through
 * a channel, the other keeps the end of standard error for a future. The calling thread loops over
 * the channel, the cancel flag, the deadline and the child's exit, and passes each line it takes
 * to the observer. After the exit it drains late lines for a short while before judging the
 * result.
 */
#include "vst_host/launcher.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "lib/text.h"
#include "logs/log.h"
#include "vst_host/plugin_text.h"

namespace vst_host {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kTailChars = 8000;
constexpr auto kPoll = std::chrono::milliseconds(40);
constexpr auto kDrain = std::chrono::milliseconds(500);
constexpr auto kTailWait = std::chrono::seconds(2);

// The last `count` characters of a UTF-8 text.
std::string last_chars(const std::string& text, std::size_t count) {
    // Walks backwards and counts bytes that start a character, skipping UTF-8 continuation bytes,
    // so the cut never splits a character. A text shorter than count comes back whole.
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80 && ++seen == count) return text.substr(i - 1);
    }
    return text;
}

// Runs on its own thread and owns the pipe end. A line that is not valid UTF-8, or a send the
// channel refuses, stops the reading.
void read_lines(platform::Fd out, std::shared_ptr<lib::Channel<std::string>> lines) {
    std::string pending;
    char buffer[8192];
    const auto deliver = [&](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!text::is_valid_utf8(line)) return false;
        return lines->send(text::trim(line));
    };
    for (bool going = true; going;) {
        auto got = platform::read_some(out, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        pending.append(buffer, *got);
        // An incomplete line stays in pending until its newline arrives, so "vl-do" and "ne\n"
        // from two reads become one line.
        for (std::size_t end; going && (end = pending.find('\n')) != std::string::npos;) {
            going = deliver(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    // The last line may lack a newline when the child exits abruptly.
    if (!pending.empty()) deliver(pending);
    // The close is what makes finished() true in run_host; without it the drain would wait out its
    // full time.
    lines->close();
}

std::string read_tail(platform::Fd err) {
    std::string all;
    char buffer[8192];
    for (;;) {
        auto got = platform::read_some(err, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        all.append(buffer, *got);
        // Holds at most a bounded amount while reading.
        if (all.size() > 4 * 4 * kTailChars) all.erase(0, all.size() - 4 * kTailChars);
    }
    // The cut above may fall inside a character, so the text is made valid before its characters
    // are counted.
    return last_chars(lossy_utf8(all), kTailChars);
}

// The kill comes first so that the wait, which collects the exit status and leaves no zombie, does
// not block on a busy child.
void stop_child(platform::Child& child) {
    platform::kill_child(child.pid);
    child.in.reset();
    (void)platform::wait_child(child.pid);
}

}  // namespace

// Call once per reader: get() uses up the future.
std::string collected_tail(HostReader& reader) {
    if (reader.stderr_tail.wait_for(kTailWait) != std::future_status::ready) return "";
    return reader.stderr_tail.get();
}

std::filesystem::path host_program(const std::filesystem::path& self) {
    const auto small = self.parent_path() / kHostProgram;
    std::error_code ec;
    // The file must be both regular and executable; otherwise the running program serves as the
    // host.
    if (std::filesystem::is_regular_file(small, ec) && ::access(small.c_str(), X_OK) == 0) return small;
    return self;
}

lib::Result<platform::ChildSpec> host_command(const std::vector<std::string>& args) {
    const auto self = platform::executable_path();
    if (!self) return lib::fail("Не найден свой exe: /proc/self/exe не читается");
    platform::ChildSpec launch;
    launch.program = host_program(*self);
    launch.args.push_back("--vst-host");
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    return launch;
}

HostReader spawn_reader(platform::Child& child) {
    HostReader reader{std::make_shared<lib::Channel<std::string>>(), {}};
    if (child.out) {
        std::thread(read_lines, std::move(child.out), reader.lines).detach();
    } else {
        reader.lines->close();
    }
    // A detached collector: a plug-in's own child holding the pipe open must
    // not hold up whoever drops the future.
    auto tail = std::make_shared<std::promise<std::string>>();
    reader.stderr_tail = tail->get_future();
    if (child.err) {
        std::thread([tail, err = std::move(child.err)]() mutable {
            tail->set_value(read_tail(std::move(err)));
        }).detach();
    } else {
        // Fulfilled at once, so collected_tail does not sit out its two seconds when there is no
        // error pipe.
        tail->set_value("");
    }
    return reader;
}

// An empty string means an error without text and still counts as one; only nullopt means no error
// line. The prefix is 10 characters long, so "vl-error: No file" gives "No file".
std::optional<std::string> error_line(const std::vector<std::string>& lines, std::size_t limit) {
    for (const auto& line : lines) {
        if (line == "vl-error:") return "";
        if (line.rfind("vl-error: ", 0) == 0) return text::first_chars(line.substr(10), limit);
    }
    return std::nullopt;
}

std::string crash_text(const platform::ExitStatus& status) {
    if (status.signalled) return "Плагин упал (сигнал " + std::to_string(status.code) + ").";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status.code));
    return std::string("Плагин упал (код 0x") + hex + ").";
}

// Cancelling returns a failure and drops the lines. Running past the deadline returns a HostRun
// with the lines so far, an error text and no exit status. After a normal end, exit is set and ok
// tells the outcome.
lib::Result<HostRun> run_host(const std::vector<std::string>& args, std::uint64_t deadline_s,
                              const std::atomic<bool>* cancel, const LineObserver& observer) {
    auto launch = host_command(args);
    if (!launch) return lib::fail(launch.error());
    auto child = platform::spawn_child(*launch);
    if (!child) return lib::fail("Хост плагинов не запустился: " + child.error());
    auto reader = spawn_reader(*child);
    const auto started = Clock::now();
    const auto deadline = std::chrono::seconds(deadline_s);
    HostRun run;
    const auto take = [&](std::string line) {
        if (observer) observer(line);
        run.lines.push_back(std::move(line));
    };
    // Doubles while waiting for the exit: 1, 2, 4, 8, 16, 32, then 40 ms.
    auto exit_poll = std::chrono::milliseconds(1);
    for (;;) {
        if (auto line = reader.lines->try_recv()) {
            take(std::move(*line));
            continue;
        }
        if (cancel && cancel->load()) {
            stop_child(*child);
            return lib::fail(kCancelled);
        }
        if (Clock::now() - started > deadline) {
            stop_child(*child);
            run.error = "Плагин не ответил вовремя.";
            return run;
        }
        // Failure means the wait itself went wrong, an empty value means the child still runs, and
        // a filled one is its exit status.
        auto ended = platform::try_wait_child(child->pid);
        if (!ended) {
            platform::kill_child(child->pid);
            (void)platform::wait_child(child->pid);
            return lib::fail("Хост плагинов: " + ended.error());
        }
        if (*ended) {
            run.exit = **ended;
            break;
        }
        // A line or the end of the output wakes this at once; once the output
        // has ended the child is on its way out, and its exit is looked for
        // at once and then less and less often.
        if (reader.lines->finished()) {
            std::this_thread::sleep_for(exit_poll);
            exit_poll = std::min<std::chrono::milliseconds>(exit_poll * 2, kPoll);
        } else if (auto line = reader.lines->recv_for(kPoll)) {
            take(std::move(*line));
        }
    }
    child->in.reset();
    const auto drain_until = Clock::now() + kDrain;
    // The child may exit before its last lines have been read. The time limit matters when a
    // process started by the plug-in keeps the pipe open, as the channel then never closes.
    while (Clock::now() < drain_until && !reader.lines->finished()) {
        if (auto line = reader.lines->recv_for(std::chrono::milliseconds(50))) take(std::move(*line));
    }
    const std::string tail = collected_tail(reader);
    run.error = error_line(run.lines, 300);
    const bool answered = std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
        return l == "vl-done" || l.rfind("vl-classes: ", 0) == 0;
    });
    // A finished answer outweighs the exit status: a scan that printed its classes and then died
    // while unloading still counts as ok. Without an answer, both a clean exit and the lack of an
    // error line are needed.
    run.ok = answered || (run.exit->success() && !run.error);
    // Logged only when the child left no error line of its own, as the end of standard error is
    // then the best clue.
    if (!run.ok && !run.exit->success() && !run.error) {
        logs::warn("VST3: хост упал (" + platform::describe(*run.exit) + "): " + last_chars(tail, 400));
    }
    return run;
}

}  // namespace vst_host
