/*
 * Gives a test its own folder tree and environment, then puts the old environment back. The
 * constructor points the variables at the tree through set_env, which remembers what they held;
 * the destructor replays that memory and deletes the tree. The free functions stage file changes
 * that size and time show or hide.
 */
#include "support/temp_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "history/aside.h"

namespace testsupport {
namespace fs = std::filesystem;

TempEnv::TempEnv() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's in tmpl, so root_ is taken after the call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* sub : {"home", "data", "config", "cache", "runtime", "tmp"}) fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    set_env("HOME", (root_ / "home").string());
    set_env("XDG_DATA_HOME", (root_ / "data").string());
    set_env("XDG_CONFIG_HOME", (root_ / "config").string());
    set_env("XDG_CACHE_HOME", (root_ / "cache").string());
    set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    set_env("TMPDIR", (root_ / "tmp").string());
    set_env("TZ", "UTC");
}

TempEnv::~TempEnv() {
    // The history's work aside reads the environment (where the data folder
    // is) and the folder itself: it ends before either goes, as a thread
    // reading the environment while this one changes it can crash.
    history::settle_aside();
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // A destructor must not throw, so failures land in ec and are dropped.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

fs::path TempEnv::data_dir() const { return root_ / "data" / "Velmora"; }

void TempEnv::set_env(const std::string& name, const std::optional<std::string>& value) {
    // The first change alone saves the old value: HOME set by the constructor and again by the
    // test still goes back to what it was before both.
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void replace_at(const fs::path& path, const std::string& content, fs::file_time_type when) {
    // The aside file lies in the target's own folder, so the rename stays within one file system.
    const fs::path aside = path.string() + ".tmp";
    write_text(aside, content);
    fs::last_write_time(aside, when);
    fs::rename(aside, path);
}

void rewrite_in_place_keeping_size_and_time(const fs::path& path) {
    const auto size = fs::file_size(path);
    const auto time = fs::last_write_time(path);
    {
        // Opening for both input and output keeps the file and its length; output alone would
        // truncate it. The block closes the stream before the time is set back, as a later flush
        // would move it again.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << std::string(size, 'x');
    }
    fs::last_write_time(path, time);
}

bool age_an_hour(const fs::path& path) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace testsupport
