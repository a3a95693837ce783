#include "logs/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "lib/panic.h"
#include "lib/text.h"
#include "storage/paths.h"

namespace logs {
namespace {

std::mutex g_log_lock;

void put2(char* p, unsigned v) noexcept {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Writes all of [data, data+len) to fd, retrying short and interrupted writes.
bool write_all(int fd, const char* data, std::size_t len) noexcept {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path log_path() { return paths::data_dir() / "logs" / "app.log"; }

void format_utc(std::int64_t secs, char out[21]) noexcept {
    if (secs < 0) secs = 0;
    const std::int64_t days = secs / 86400;
    const std::int64_t sod = secs % 86400;
    // Civil-from-days (proleptic Gregorian), epoch shifted to 0000-03-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
    const auto year = static_cast<unsigned>(y % 10000);
    out[0] = static_cast<char>('0' + year / 1000);
    out[1] = static_cast<char>('0' + year / 100 % 10);
    put2(out + 2, year % 100);
    out[4] = '-';
    put2(out + 5, m);
    out[7] = '-';
    put2(out + 8, d);
    out[10] = ' ';
    put2(out + 11, static_cast<unsigned>(sod / 3600));
    out[13] = ':';
    put2(out + 14, static_cast<unsigned>(sod % 3600 / 60));
    out[16] = ':';
    put2(out + 17, static_cast<unsigned>(sod % 60));
    out[19] = 'Z';
    out[20] = '\0';
}

namespace {

// One line on `fd`: the time, the level and the text.
void put_line(int fd, const char* level, const char* text) noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[21];
    format_utc(now.tv_sec, stamp);
    // One writev keeps the line whole even beside an unlocked writer.
    iovec parts[] = {
            {stamp, 20},
            {const_cast<char*>(" ["), 2},
            {const_cast<char*>(level), std::strlen(level)},
            {const_cast<char*>("] "), 2},
            {const_cast<char*>(text), std::strlen(text)},
            {const_cast<char*>("\n"), 1},
    };
    std::size_t total = 0;
    for (const auto& p : parts) total += p.iov_len;
    ssize_t n;
    do n = ::writev(fd, parts, 6);
    while (n < 0 && errno == EINTR);
    // A short write of a huge line finishes with plain writes.
    if (n > 0 && static_cast<std::size_t>(n) < total) {
        std::size_t skip = static_cast<std::size_t>(n);
        for (const auto& p : parts) {
            if (skip >= p.iov_len) {
                skip -= p.iov_len;
                continue;
            }
            if (!write_all(fd, static_cast<const char*>(p.iov_base) + skip, p.iov_len - skip)) break;
            skip = 0;
        }
    }
}

// Why the log's place takes no line: 0 when it is a file that does, else
// what the system said or EINVAL for another kind of file.
int open_log(const char* path, int& fd) noexcept {
    // The log is the program's own work file: a link in its place is not
    // followed, and a FIFO or a device there neither holds the writer (a
    // FIFO without a reader fails the open at once) nor takes the line.
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return 0;
    ::close(fd);
    fd = -1;
    return EINVAL;
}

// The log's place in the user's words, for the one line that says where the
// lines go instead.
const char* place_taken(int error) {
    switch (error) {
        case EISDIR:
            return "на месте файла лежит папка";
        case ELOOP:
            return "на месте файла лежит ссылка";
        case ENXIO:
        case EINVAL:
            return "на месте файла лежит канал или устройство";
        default:
            return nullptr;
    }
}

// Whether the lines went to the standard error stream since a log's place
// was found taken: said there once, until the place takes lines again.
bool g_lines_aside = false;

}  // namespace

void write_line(const char* path, const char* level, const char* text) noexcept {
    int fd = -1;
    if (open_log(path, fd) != 0) return;
    put_line(fd, level, text);
    ::close(fd);
}

void write_line(const std::filesystem::path& path, std::string_view level, std::string_view text) noexcept {
    try {
        const std::string l(level), t(text);
        write_line(path.c_str(), l.c_str(), t.c_str());
    } catch (...) {
    }
}

std::string bounded(std::string_view text) {
    if (text.size() <= kLineLimit) return std::string(text);
    std::size_t keep = kLineLimit;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    return std::string(text.substr(0, keep)) + "… (обрезано, ещё " + std::to_string(text.size() - keep) + " байт)";
}

void append_line(std::string_view level, std::string_view message) {
    try {
        // Outside bytes quoted in a message (a damaged file's) keep the log UTF-8.
        std::string line = bounded(message);
        if (!text::is_valid_utf8(line)) line = text::escape_bytes(line);
        std::lock_guard lock(g_log_lock);
        const auto path = log_path();
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size > kRotateAbove) {
            std::filesystem::rename(path, path.parent_path() / "app.old.log", ec);
        }
        int fd = -1;
        const int refused = open_log(path.c_str(), fd);
        if (refused == 0) {
            put_line(fd, std::string(level).c_str(), line.c_str());
            ::close(fd);
            g_lines_aside = false;
        } else if (const char* taken = place_taken(refused)) {
            // A place taken by what is no log: the lines are not lost but go
            // where a desktop session keeps a program's output, said once.
            if (!std::exchange(g_lines_aside, true))
                put_line(STDERR_FILENO, "WARN",
                         ("журнал " + path.string() + " не пишется (" + taken +
                          ") — строки журнала идут в поток ошибок программы")
                                 .c_str());
            put_line(STDERR_FILENO, std::string(level).c_str(), line.c_str());
        }
    } catch (...) {
        // A log failure must never break the caller.
    }
}

namespace {

void write_panic_line(std::string_view text) { append_line("PANIC", text); }

// PANIC lines land in the log from the first moment the log is part of the program.
const bool kPanicLinesLogged = (lib::set_panic_writer(write_panic_line), true);

}  // namespace

void install_crash_filter() {
    // Also for code that runs before static initialisation has reached this file.
    lib::set_panic_writer(write_panic_line);
    const auto path = log_path();
    lib::install_crash_filter(path.c_str(), [](const char* file, const char* level, const char* text) noexcept {
        write_line(file, level, text);
    });
}

}  // namespace logs
