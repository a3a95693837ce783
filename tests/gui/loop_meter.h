#pragma once
// The real program's main loop as the timer of loop_meter.c sees it from
// inside the program: the moments it ticked, the gaps between ticks and how
// much of each the loop's thread waited for a processor others held, read
// from the file the timer appends to.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

namespace guitest {

class LoopMeter {
public:
    using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the timer's clock
    using Micros = std::chrono::microseconds;

    // A tick, how long the loop took since the tick before it, and how much
    // of that its thread waited for a processor.
    struct Tick {
        Clock::time_point at;
        Micros gap{0};
        Micros waited{0};
        // The part of the gap the program stood still of its own: working,
        // or waiting on something of its own (a lock, a file), not for a
        // processor that a loaded machine gave to others.
        Micros own() const { return gap - std::min(waited, gap); }
    };
    // The longest own stall of a stretch of time, the whole gap it lay in,
    // and where that ended.
    struct Stall {
        Micros length{0};
        Micros gap{0};
        Clock::time_point ended;
    };

    explicit LoopMeter(std::filesystem::path file) : file_(std::move(file)) {}

    // What the program's environment takes to carry the timer.
    std::vector<std::string> env() const {
        return {std::string("LD_PRELOAD=") + VELMORA_LOOP_METER, "VELMORA_LOOP_METER=" + file_.string()};
    }

    // The noted ticks: the loop's first one (its gap is the program's
    // start-up before its loop ran), then every one that ended a long gap,
    // and the beats.
    std::vector<Tick> ticks() const {
        std::vector<Tick> out;
        std::ifstream in(file_);
        long long at = 0, gap = 0, waited = 0;
        while (in >> at >> gap >> waited) out.push_back({Clock::time_point(Micros(at)), Micros(gap), Micros(waited)});
        return out;
    }

    // The longest the loop stood still of its own within `from` … `to` (of
    // a gap partly outside, the part inside), once it has ticked past `to`:
    // waited for up to `patience`, after which a loop that has not is
    // counted as standing still until now.
    Stall longest(Clock::time_point from, Clock::time_point to,
                  std::chrono::seconds patience = std::chrono::seconds(60)) const {
        const auto give_up = Clock::now() + patience;
        std::vector<Tick> all = ticks();
        while ((all.empty() || all.back().at < to) && Clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            all = ticks();
        }
        if (all.empty() || all.back().at < to) {
            const auto now = Clock::now();
            all.push_back({now, std::chrono::duration_cast<Micros>(now - (all.empty() ? from : all.back().at))});
        }
        Stall worst;
        for (const Tick& tick : all) {
            const auto inside = std::min(tick.at, to) - std::max(tick.at - tick.gap, from);
            if (inside <= Clock::duration::zero() || tick.gap <= Micros(0)) continue;
            const auto own = std::chrono::duration_cast<Micros>(inside * tick.own().count() / tick.gap.count());
            if (own > worst.length) worst = {own, tick.gap, tick.at};
        }
        return worst;
    }

private:
    std::filesystem::path file_;
};

}  // namespace guitest
