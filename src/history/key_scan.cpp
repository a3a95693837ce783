#include "history/key_scan.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "history/index.h"
#include "history/index_files.h"
#include "platform/own_file.h"
#include "platform/work_ranges.h"
#include "storage/fsutil.h"

namespace history {
namespace {

namespace fs = std::filesystem;

// The whole of the file `name` of the folder open as `dir_fd`, read into
// `buffer`, which grows to hold it and is kept for the next: the system's
// calls are most of the cost of each of these small files.
std::optional<std::string_view> read_at(int dir_fd, const std::string& name, std::vector<char>& buffer) {
    // Without the access time: its update is a third of a read's cost where
    // a file was not read for a day, as most of a long history's are.
    const auto opened = platform::open_own_file_at(dir_fd, name.c_str(), true);
    if (!opened || opened->size() > fsutil::kWorkFileLimit) return std::nullopt;
    const int fd = opened->fd();
    constexpr std::size_t kStep = 64 * 1024;
    std::size_t size = 0;
    bool ok = true;
    for (;;) {
        if (buffer.size() < size + kStep) buffer.resize(size + kStep);
        const ssize_t n = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        size += static_cast<std::size_t>(n);
        // Short of what was asked for, a file has ended: no call more to learn it.
        if (size < buffer.size()) break;
    }
    if (!ok) return std::nullopt;
    return std::string_view(buffer.data(), size);
}

// The keys of one file: found in its bytes, else by its parse.
std::optional<std::vector<std::string>> keys_in(std::string_view bytes) {
    if (auto keys = key_texts(bytes)) return keys;
    HistoryIndexRow row;
    if (!build_row(bytes, row)) return std::nullopt;
    return std::vector<std::string>{std::move(row.key)};
}

}  // namespace

std::optional<std::vector<std::string>> key_texts(std::string_view bytes) {
    // Bytes rare in an entry are looked for, as fast as memchr goes: a
    // backslash for the escapes, the "y" of the name (its "k" begins every
    // line's "speaker").
    const auto next = [&](char byte, std::size_t from) {
        if (from >= bytes.size()) return std::string_view::npos;
        const void* at = ::memchr(bytes.data() + from, byte, bytes.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data()) : std::string_view::npos;
    };
    for (std::size_t at = next('\\', 0); at != std::string_view::npos; at = next('\\', at + 2))
        if (bytes.substr(at + 1, 1) == "u") return std::nullopt;
    const auto skip_blanks = [&](std::size_t at) {
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
            ++at;
        return at;
    };
    std::vector<std::string> keys;
    for (std::size_t y = next('y', 3); y != std::string_view::npos; y = next('y', y + 1)) {
        if (bytes.substr(y - 3, 5) != "\"key\"") continue;
        // A name is followed by its colon; the same text as a value is not.
        std::size_t p = skip_blanks(y + 2);
        if (p >= bytes.size() || bytes[p] != ':') continue;
        p = skip_blanks(p + 1);
        if (p >= bytes.size() || bytes[p] != '"') continue;
        const std::size_t end = json_string_end(bytes, p + 1);
        if (end == std::string_view::npos) return std::nullopt;
        auto key = json_string_text(bytes.substr(p + 1, end - p - 1));
        if (!key) return std::nullopt;
        keys.push_back(std::move(*key));
    }
    return keys;
}

KeyScan::KeyScan(const fs::path& folder, std::vector<std::string> names)
    : dir_fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      names_(std::move(names)),
      keys_(names_.size()) {}

KeyScan::~KeyScan() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

void KeyScan::work() {
    std::vector<char> buffer;
    std::size_t mine = 0;
    for (;;) {
        const std::size_t i = next_.fetch_add(1);
        if (i >= names_.size()) break;
        if (const auto bytes = dir_fd_ >= 0 ? read_at(dir_fd_, names_[i], buffer) : std::nullopt)
            keys_[i] = keys_in(*bytes);
        ++mine;
    }
    if (mine == 0) return;
    std::lock_guard guard(lock_);
    read_ += mine;
    if (read_ == names_.size()) all_read_.notify_all();
}

void KeyScan::finish(unsigned threads) {
    platform::for_ranges(threads, 1, threads, [this](std::size_t, std::size_t) { work(); });
    std::unique_lock guard(lock_);
    all_read_.wait(guard, [this] { return read_ == names_.size(); });
}

}  // namespace history
