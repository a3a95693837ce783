/*
 * Hands out the clock that waits run on: an atomic override when one is set, else lib's steady
 * clock.
 */
#include "llm/wait_clock.h"

#include <atomic>

namespace llm {
namespace {

std::atomic<lib::Clock*> g_clock{nullptr};

}  // namespace

lib::Clock& wait_clock() {
    lib::Clock* clock = g_clock.load();
    return clock ? *clock : lib::steady_clock();
}

void set_wait_clock_for_tests(lib::Clock* clock) { g_clock.store(clock); }

}  // namespace llm
