#include "calls/detector.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "lib/panic.h"
#include "lib/threads.h"

namespace calls {

void spawn_detector(lib::App& app) {
    lib::App* handle = &app;
    try {
        lib::spawn_thread("vl-call-detect", [handle] { detector_loop(*handle); }).detach();
    } catch (const std::system_error&) {
        lib::panic("поток детектора созвонов");
    }
}

void detector_loop(lib::App&) {
    // Seeing calls (who holds the microphone and the speakers) comes with the
    // call-detection subsystem; until then the detector idles.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace calls
