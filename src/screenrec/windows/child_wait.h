#pragma once
// Short ffmpeg queries and timed waits for the capture children.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace screenrec {

struct CaptureOutput {
    std::string out;  // everything the child wrote to standard output
    std::string err;  // and to standard error
    platform::ExitStatus status;
};

// Runs the program hidden with both outputs drained on their own threads; a
// child still running at the limit is ended: "не завершился за {s} с".
lib::Result<CaptureOutput> run_capture_output(const std::filesystem::path& program,
                                              const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace screenrec

namespace screenrec::windows {

// Waits for the child's end, polling every 25 ms. At the limit the child is
// killed and reaped, its input closed, and the error is
// "не завершился за {whole seconds} с".
lib::Result<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::milliseconds limit);

}  // namespace screenrec::windows
