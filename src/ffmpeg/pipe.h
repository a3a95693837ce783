#pragma once
// Reading what an ffmpeg child writes: the drain of one output pipe, the run
// of a short tool to its end, and the text forms of its output.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "platform/process.h"

namespace ffmpeg {

// Reads the pipe to its end and returns every byte; a read failure keeps what
// was read. Closes the pipe. Without a pipe (an empty Fd) nothing is read.
// Runs on a thread of its own beside a child so the child never blocks on a
// full pipe while its runner reads the other stream.
std::string drain_pipe(platform::Fd pipe);

// Reads the pipe and hands over each complete line, without its "\n" and a
// "\r" before it, until the pipe ends or `on_line` answers false. Does not
// close the pipe.
void read_lines(const platform::Fd& pipe, const std::function<bool(std::string_view)>& on_line);

// Waits up to `tick` for the pipe to have bytes or to end: true then (a read
// will not block), false when the tick passed or the wait was interrupted.
bool wait_readable(const platform::Fd& pipe, std::chrono::milliseconds tick);

struct Collected {
    std::string out;
    std::string err;
    platform::ExitStatus status;
};

// Runs a short tool with stdin from /dev/null and both outputs collected (the
// error output only when asked; else discarded). Error: the system's text
// when it cannot be started or waited for.
lib::Result<Collected> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool collect_err, bool below_normal);

// Bytes as text, each malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string last_chars(std::string_view text, std::size_t n);

}  // namespace ffmpeg
