/*
 * Wraps a libzip archive opened read-only. open reports failures as libzip's text, and a
 * ZipArchive owns its handle until destruction. extract_to streams one entry in blocks into a
 * temporary file and commits it over the destination only after every step has succeeded.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "platform/zip.h"
#include "storage/fsutil.h"

namespace platform {
namespace fs = std::filesystem;

struct ZipArchive::Impl {
    zip_t* archive = nullptr;
};

namespace {

std::string zip_error_text(int code) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return text;
}

// Repeats after short writes and interrupted calls. On false, errno holds the reason; a write of
// zero bytes sets EIO so the loop cannot spin forever.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ZipArchive::~ZipArchive() {
    // Frees the handle without writing anything back to the archive.
    if (impl_ && impl_->archive) zip_discard(impl_->archive);
}

lib::Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive) return lib::fail(zip_error_text(code));
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ZipArchive>(new ZipArchive(std::move(impl)));
}

std::size_t ZipArchive::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string ZipArchive::entry_name(std::size_t index) const {
    const char* name = zip_get_name(impl_->archive, index, ZIP_FL_ENC_GUESS);
    // libzip gives null when it has no name to return, for instance for an index out of range;
    // that becomes an empty string.
    return name ? name : "";
}

lib::Status ZipArchive::extract_to(std::size_t index, const fs::path& dest, unsigned mode) const {
    zip_file_t* entry = zip_fopen_index(impl_->archive, index, 0);
    if (!entry) return lib::fail(std::string(zip_strerror(impl_->archive)));

    fs::path temp;
    auto fd = fsutil::create_temp_beside(dest, temp);
    if (!fd) {
        zip_fclose(entry);
        return lib::fail(fd.error().message());
    }
    std::string failure;
    char buf[65536];
    for (;;) {
        // libzip checks the CRC-32 when the last byte has been read.
        const zip_int64_t n = zip_fread(entry, buf, sizeof buf);
        if (n < 0) {
            // Copied into the string now because the text belongs to the entry, which is closed
            // below.
            failure = zip_file_strerror(entry);
            break;
        }
        if (n == 0) break;
        if (!write_all(*fd, buf, static_cast<std::size_t>(n))) {
            failure = std::generic_category().message(errno);
            break;
        }
    }
    zip_fclose(entry);
    // Set through the descriptor, so the process umask does not narrow the mode.
    if (failure.empty() && ::fchmod(*fd, static_cast<mode_t>(mode)) != 0)
        failure = std::generic_category().message(errno);
    // Reading, writing and mode errors all end here, where the temporary file is removed and the
    // destination stays untouched.
    if (!failure.empty()) {
        ::close(*fd);
        ::unlink(temp.c_str());
        return lib::fail(failure);
    }
    if (auto committed = fsutil::commit_temp(*fd, temp, dest); !committed)
        return lib::fail(committed.error().message());
    return {};
}

}  // namespace platform
