#include "support/long_history_index.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

#include "history/entries.h"
#include "history/index.h"
#include "history/index_files.h"
#include "history/paging.h"
#include "support/long_history.h"
#include "support/temp_env.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
}

// A copy of `from` that keeps its time: the head file names the rows file's.
void copy_with_time(const fs::path& from, const fs::path& to) {
    if (!fs::exists(from)) return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

void set_changed_ns(const fs::path& path, std::int64_t ns) {
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

}  // namespace

LongHistory::LongHistory(const fs::path& data_home, int count) : data_(data_home / "Velmora"), count_(count) {}

LongHistory LongHistory::make(const fs::path& data_home, int count) {
    // The history code finds its folder through the environment.
    TempEnv scratch;
    scratch.set_env("XDG_DATA_HOME", data_home.string());
    const fs::path folder = history::transcripts_dir();
    write_long_history(folder, count);
    // Written a minute ago, as a user's history was: the index notes the
    // folder's time only once it lies far enough back that no change can
    // hide behind it.
    set_changed_ns(folder, wall_ns() - 60'000'000'000);
    // The first look reads every entry aside and writes the index files, a
    // later one notes the folder's time.
    (void)history::history_page(std::nullopt);
    for (int look = 0; look < 10 && history::peek_listed(folder) != history::folder_changed_ns(folder); ++look) {
        history::wait_index_written();
        (void)history::history_total();
    }
    history::wait_index_written();
    history::drop_index_cache();
    if (!fs::exists(history::head_path(folder)) || history::peek_listed(folder) != history::folder_changed_ns(folder))
        throw std::runtime_error("the history's index files were not written as a finished run leaves them");
    return LongHistory(data_home, count);
}

void LongHistory::place(const fs::path& data, IndexAtStart state) const {
    const fs::path from = data_ / "transcripts";
    const fs::path to = data / "transcripts";
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        fs::create_hard_link(entry.path(), to / entry.path().filename());
    if (state != IndexAtStart::Missing) copy_with_time(history::index_path(from), history::index_path(to));
    copy_with_time(history::head_path(from), history::head_path(to));
    if (state == IndexAtStart::Present) return;
    copy_with_time(history::changes_path(from), history::changes_path(to));
    set_changed_ns(to, *history::peek_listed(from));
    if (state == IndexAtStart::Untrusted) write_long_history_entry(to, count_, count_);
}

}  // namespace testsupport
