/*
 * Keeps one process-wide limit in an atomic, so a test can replace it while runs read it; the
 * error text names the limit in force when asked.
 */
#include "ffmpeg/silence.h"

#include <atomic>

namespace ffmpeg {
namespace {

constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::seconds(60);
std::atomic<std::chrono::milliseconds::rep> g_test_limit{0};

}  // namespace

std::chrono::milliseconds silence_limit() {
    const auto test = g_test_limit.load();
    return test > 0 ? std::chrono::milliseconds(test) : kDefaultLimit;
}

std::string silence_error() {
    // Rounded up, so a 200 ms limit reads as 1, not 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(silence_limit()).count();
    return "ffmpeg не выдал ничего за " + std::to_string(seconds) + " с и остановлен";
}

void set_silence_limit_for_tests(std::chrono::milliseconds limit) { g_test_limit.store(limit.count()); }

}  // namespace ffmpeg
