#pragma once
// What a loaded machine adds to the page's answer to an input: how long the
// threads the answer runs on stood ready to run while other programs held
// every processor (the kernel's run-queue delay, from schedstat). The answer
// goes back and forth between two threads: the main thread of the window's
// process (this one: the probes show the window themselves), which hands the
// input on and takes each painted frame before the page may paint the next,
// and the main thread of the page's web process, which runs the handlers,
// lays out and paints. A moment either of them was held off counts once. The
// engine's compilers and collectors wait beside the answer, not in its way,
// and do not count. A running job's threads, the window's process's others,
// are the program's own: the share of the processors they took while the
// answer came is counted against it, not left out with the others' waits.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "support/web_processes.h"

namespace probe {

// The wall clock the page's Date.now() reads, in ms.
inline double now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

class AnswerWaits {
public:
    // Samples the threads from now on, every millisecond, until `waited` is asked.
    AnswerWaits() : processes_(testsupport::web_processes(::getpid())) {
        processes_.insert(processes_.begin(), ::getpid());
        sampler_ = std::thread([this] {
            sampler_tid_ = ::gettid();
            sample();
            started_ = true;
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sample();
            }
        });
        while (!started_) std::this_thread::yield();
    }
    ~AnswerWaits() { stop(); }
    AnswerWaits(const AnswerWaits&) = delete;
    AnswerWaits& operator=(const AnswerWaits&) = delete;

    // The ms of an answer sent at `sent` and drawn by `painted` (both of
    // now_ms's clock) that it waited for a processor. The page's process is
    // the web process whose main thread ran the most meanwhile. The kernel
    // adds a wait to a thread's count once the thread runs again: a wait seen
    // at a sample ended there and began as long before.
    double waited(double sent, double painted) {
        stop();
        const auto inside = [&](std::size_t i) { return samples_[i].at_ms > sent && samples_[i - 1].at_ms < painted; };
        std::size_t page = 0;
        double most = -1;
        for (std::size_t p = 1; p < processes_.size(); ++p) {
            double ran = 0;
            for (std::size_t i = 1; i < samples_.size(); ++i)
                if (inside(i)) ran += ms(samples_[i].times[p].ran - samples_[i - 1].times[p].ran);
            if (ran > most) page = p, most = ran;
        }
        std::vector<std::pair<double, double>> waits;
        for (const std::size_t p : {std::size_t{0}, page}) {
            for (std::size_t i = 1; page && i < samples_.size(); ++i) {
                const double wait = ms(samples_[i].times[p].waited - samples_[i - 1].times[p].waited);
                const double end = std::min(samples_[i].at_ms, painted),
                             begin = std::max(samples_[i].at_ms - wait, sent);
                if (wait > 0 && begin < end) waits.emplace_back(begin, end);
            }
        }
        const double waited = testsupport::covered_ms(std::move(waits), sent, painted);
        double job_ran = 0;
        for (std::size_t i = 1; i < samples_.size(); ++i)
            if (inside(i)) job_ran += ms(samples_[i].job_ran - samples_[i - 1].job_ran);
        const double job_share = painted > sent ? job_ran / (processors() * (painted - sent)) : 0;
        return waited * (1 - std::min(1.0, job_share));
    }

private:
    struct Sample {
        double at_ms;
        std::vector<testsupport::ThreadTimes> times;  // of each main thread of processes_
        std::chrono::nanoseconds job_ran;             // the window's process's other threads
    };

    static double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

    // The processors this process may run on, which the job's threads share with the answer's.
    static double processors() {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    }

    void sample() {
        Sample s{now_ms(), {}, testsupport::other_threads_ran(processes_[0], sampler_tid_)};
        for (const pid_t process : processes_) s.times.push_back(testsupport::main_thread_times(process));
        samples_.push_back(std::move(s));
    }

    void stop() {
        stop_ = true;
        if (sampler_.joinable()) sampler_.join();
    }

    // The window's process first (this one), then every web process below it.
    std::vector<pid_t> processes_;
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    pid_t sampler_tid_ = 0;  // left out of the job's threads
    std::thread sampler_;
};

}  // namespace probe
