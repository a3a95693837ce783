#include "screenrec/windows/child_wait.h"

#include <memory>
#include <thread>

#include "lib/threads.h"

namespace screenrec {
namespace {

std::string drain(platform::Fd fd) {
    std::string bytes;
    char buffer[16384];
    while (fd) {
        auto got = platform::read_some(fd, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        bytes.append(buffer, *got);
    }
    return bytes;
}

}  // namespace

lib::Result<CaptureOutput> run_capture_output(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = args;
    launch.in = platform::ChildInput::Null;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    // The readers own their pipe ends: a killed child closes them and they end.
    auto out_text = std::make_shared<std::string>();
    auto err_text = std::make_shared<std::string>();
    std::thread out_reader =
            lib::spawn_thread("vl-query-out", [fd = std::make_shared<platform::Fd>(std::move(child->out)),
                                               out_text]() mutable { *out_text = drain(std::move(*fd)); });
    std::thread err_reader =
            lib::spawn_thread("vl-query-err", [fd = std::make_shared<platform::Fd>(std::move(child->err)),
                                               err_text]() mutable { *err_text = drain(std::move(*fd)); });
    auto status = windows::wait_exit(*child, limit);
    if (!status) {
        out_reader.detach();
        err_reader.detach();
        return lib::fail(status.error());
    }
    out_reader.join();
    err_reader.join();
    return CaptureOutput{std::move(*out_text), std::move(*err_text), *status};
}

}  // namespace screenrec

namespace screenrec::windows {

lib::Result<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto ended = platform::try_wait_child(child.pid);
        if (!ended) return lib::fail(ended.error());
        if (*ended) return **ended;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    platform::kill_child(child.pid);
    child.in.reset();
    (void)platform::wait_child(child.pid);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return lib::fail("не завершился за " + std::to_string(seconds) + " с");
}

}  // namespace screenrec::windows
