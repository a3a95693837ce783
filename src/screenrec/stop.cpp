#include "screenrec/stop.h"

#include "logs/log.h"
#include "screenrec/windows/child_wait.h"

namespace screenrec {

void quit_process(windows::CaptureChild& child, const std::filesystem::path& log, const char* warning) {
    auto& running = child.get();
    if (running.in) {
        // A process that already ended has closed its input: the write fails quietly.
        (void)platform::write_all(running.in, "q\n", 2);
        running.in.reset();
    }
    if (child.pid() != 0) {
        if (!windows::wait_exit(running, std::chrono::seconds(10))) logs::warn(warning);
        child.forget();
    }
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
}

void send_quit(CaptureProcess process) {
    quit_process(process.child, process.log, "запись экрана: FFmpeg не закрылся сам — остановлен");
}

}  // namespace screenrec
