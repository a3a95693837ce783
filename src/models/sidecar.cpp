/*
 * Builds and writes the small record that ties a model file's digest to its size and modification
 * time. The writer stamps the file from its current metadata, adds the digest and replaces
 * whatever the sidecar held. The model file must therefore be in its final state before the call,
 * as a later change of size or time no longer matches the stamp.
 */
#include "models/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/text.h"

namespace models {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// std::to_string has no 128-bit overload. Digits come out lowest first and go in at the front: 305
// grows as "5", "05", "305".
std::string to_decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

}  // namespace

fs::path sha256_sidecar_path(const fs::path& file) {
    if (!file.has_filename()) return file.parent_path() / ".sha256";
    fs::path out = file;
    out += ".sha256";
    return out;
}

lib::Result<std::string, std::error_code> sidecar_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return lib::fail(last_error());
    // 128-bit so that no modification time can overflow; before 1970 counts as 0.
    const __int128 ns = static_cast<__int128>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // 1024 bytes modified 2 s and 5 ns after 1970 give "1024:2000000005".
    return std::to_string(static_cast<unsigned long long>(st.st_size)) + ":" +
           to_decimal(ns > 0 ? static_cast<unsigned __int128>(ns) : 0);
}

lib::Result<void, std::error_code> write_sha256_sidecar(const fs::path& file, std::string_view hex_digest) {
    auto stamp = sidecar_stamp(file);
    if (!stamp) return lib::fail(stamp.error());
    const std::string content = *stamp + "\n" + text::lower_ascii(hex_digest) + "\n";

    const fs::path path = sha256_sidecar_path(file);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return lib::fail(last_error());
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is read before close(), which could overwrite it. A write of 0 bytes sets no
            // errno and would loop forever, so it becomes an I/O error.
            const auto ec = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            ::close(fd);
            return lib::fail(ec);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return lib::fail(last_error());
    return {};
}

}  // namespace models
