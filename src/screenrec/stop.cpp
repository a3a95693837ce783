#include "screenrec/stop.h"

#include "logs/log.h"
#include "screenrec/windows/child_wait.h"

namespace screenrec {

void send_quit(CaptureProcess process) {
    auto& child = process.child.get();
    if (child.in) {
        // A process that already ended has closed its input: the write fails quietly.
        (void)platform::write_all(child.in, "q\n", 2);
        child.in.reset();
    }
    if (process.child.pid() != 0) {
        const auto ended = windows::wait_exit(child, std::chrono::seconds(10));
        if (!ended) logs::warn("запись экрана: FFmpeg не закрылся сам — остановлен");
        process.child.forget();
    }
    std::error_code ignored;
    std::filesystem::remove(process.log, ignored);
}

}  // namespace screenrec
