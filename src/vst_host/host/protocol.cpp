/*
 * Keeps the host's protocol on a private copy of standard output and writes lines, errors and raw
 * audio to it unbuffered. Until the copy is made, the protocol uses standard output itself.
 */
#include "vst_host/host/protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vst_host {
namespace {

int g_protocol_fd = STDOUT_FILENO;

bool write_to(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal may interrupt the write before any byte has gone out; that is retried, and a
        // partial write continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void take_protocol_output() {
    // Text already buffered has to leave through the original output before the descriptor
    // changes.
    std::fflush(stdout);
    // The copy gets number 3 or above, clear of the standard streams, and is closed in programs
    // started by exec.
    const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (kept < 0) return;
    g_protocol_fd = kept;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

bool write_protocol(const char* data, std::size_t size) { return write_to(g_protocol_fd, data, size); }

void print_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_to(g_protocol_fd, text.data(), text.size());
}

int report_error(std::string_view message, bool protocol_carries_audio) {
    std::string text = "vl-error: ";
    text += message;
    text += '\n';
    write_to(protocol_carries_audio ? STDERR_FILENO : g_protocol_fd, text.data(), text.size());
    return 2;
}

}  // namespace vst_host
