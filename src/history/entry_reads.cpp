/*
 * Opens entry files for the index, to read a listed file's bytes or merely to learn which files
 * still open. Outcomes go back through the DirItem or the list of names, and nothing is logged
 * here.
 */
#include "history/entry_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/own_file.h"
#include "storage/fsutil.h"

namespace history {

namespace fs = std::filesystem;

std::optional<std::string> read_listed(const fs::path& folder, platform::DirItem& item) {
    // The listing already gave size and time, so the item stays as it is and only the bytes are
    // fetched.
    if (!item.unstated) {
        auto bytes = fsutil::read_work_file(folder / item.name);
        return bytes ? std::optional(std::move(*bytes)) : std::nullopt;
    }
    auto opened = fsutil::open_bounded_work_file(folder / item.name, fsutil::kWorkFileLimit);
    if (!opened) {
        // A file gone meanwhile stays unlooked at; a folder is told apart from
        // what is there but has no row.
        item.unstated = opened.error() == std::errc::no_such_file_or_directory;
        item.is_dir = opened.error() == std::errc::is_a_directory;
        return std::nullopt;
    }
    item.unstated = false;
    item.size = opened->size();
    item.modified_ns = opened->modified_ns();
    std::string bytes(static_cast<std::size_t>(item.size), '\0');
    const auto got = fsutil::read_opened(*opened, bytes.data());
    if (!got) return std::nullopt;
    // The file may have shrunk since its size was taken; the text is cut to what was really read.
    bytes.resize(*got);
    return bytes;
}

std::vector<std::string> no_longer_readable(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<std::string> refused;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An empty answer here means nothing could be checked, and the caller then keeps its rows.
    if (dir < 0) return refused;
    for (const auto& name : names) {
        const auto opened = platform::open_own_file_at(dir, name.c_str(), true);
        // Vanished names and folders are not counted as refused.
        if (!opened && opened.error() != std::errc::no_such_file_or_directory &&
            opened.error() != std::errc::is_a_directory)
            refused.push_back(name);
    }
    ::close(dir);
    return refused;
}

}  // namespace history
