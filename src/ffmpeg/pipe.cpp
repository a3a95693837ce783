/*
 * Runs a child and reads its pipes, either to the end in one go or line by line as the output
 * arrives, and makes the bytes fit to show as text. run_to_end joins the pieces: it starts the
 * child, drains both streams at the same time and only then collects the exit status.
 */
#include "ffmpeg/pipe.h"

#include <poll.h>

#include <thread>

#include "lib/text.h"

namespace ffmpeg {
namespace {

// Length of the UTF-8 sequence starting at s[i] when it is well formed, else 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length; a continuation byte (10xxxxxx) cannot start a sequence and
    // gives 0. The whole slice is then checked, since a right lead byte may be followed by wrong
    // ones.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    return text::is_valid_utf8(s.substr(i, len)) ? len : 0;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string drain_pipe(platform::Fd pipe) {
    std::string bytes;
    if (!pipe) return bytes;
    char buffer[8192];
    for (;;) {
        const auto got = platform::read_some(pipe, buffer, sizeof buffer);
        if (!got || *got == 0) break;
        bytes.append(buffer, *got);
    }
    return bytes;
}

void read_lines(const platform::Fd& pipe, const std::function<bool(std::string_view)>& on_line) {
    std::string pending;
    char buffer[8192];
    for (;;) {
        const auto got = platform::read_some(pipe, buffer, sizeof buffer);
        if (!got || *got == 0) return;
        pending.append(buffer, *got);
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(pending.data() + start, nl - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!on_line(line)) return;
        }
        // Only the handed-over lines are dropped; the unfinished rest waits for the next read. A
        // last line without "\n" is never handed over.
        pending.erase(0, start);
    }
}

bool wait_readable(const platform::Fd& pipe, std::chrono::milliseconds tick) {
    pollfd ready{pipe.get(), POLLIN, 0};
    // poll reports a closed writing end even though only POLLIN is asked for, so the end of the
    // pipe also counts as ready.
    return ::poll(&ready, 1, static_cast<int>(tick.count())) > 0;
}

lib::Result<Collected> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  bool collect_err, bool below_normal) {
    platform::ChildSpec launch;
    launch.program = program;
    launch.args = args;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = collect_err ? platform::ChildOutput::Pipe : platform::ChildOutput::Null;
    launch.below_normal = below_normal;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    std::string err;
    // The error stream needs its own thread: a child blocked on a full error pipe would never
    // close its output, and the drain below would not end.
    std::thread err_reader([&err, pipe = std::move(child->err)]() mutable { err = drain_pipe(std::move(pipe)); });
    Collected collected;
    collected.out = drain_pipe(std::move(child->out));
    // `err` belongs to the reader thread until this join; reading it earlier would be a data race.
    err_reader.join();
    collected.err = std::move(err);
    auto status = platform::wait_child(child->pid);
    if (!status) return lib::fail(status.error());
    collected.status = *status;
    return collected;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t len = sequence_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // One mark stands for the bad byte and the stray continuation bytes after it: E2 82 41
            // becomes U+FFFD and "A".
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < bytes.size() && is_continuation(bytes[i]) && !sequence_length(bytes, i)) ++i;
        }
    }
    return out;
}

std::string last_chars(std::string_view text, std::size_t n) {
    std::size_t i = text.size();
    for (std::size_t count = 0; i > 0 && count < n; ++count) {
        // Steps over continuation bytes back to the lead byte, so a character is never cut: the
        // last 2 of "añb" are "ñb", three bytes.
        --i;
        while (i > 0 && is_continuation(text[i])) --i;
    }
    return std::string(text.substr(i));
}

}  // namespace ffmpeg
