#include "compress/work_owner.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "compress/journal.h"
#include "storage/fsutil.h"

namespace compress {
namespace fs = std::filesystem;
namespace {

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code a_ec, b_ec;
    const auto x = fs::weakly_canonical(a, a_ec);
    const auto y = fs::weakly_canonical(b, b_ec);
    return !a_ec && !b_ec && x == y;
}

// The last line of a lock's note when the exit, not a crash, ended its owner.
constexpr std::string_view kExitLine = "\nвыход";

std::string owner_text(const fs::path& data_dir) {
    std::error_code ec;
    const auto owner = fs::weakly_canonical(data_dir, ec);
    return (ec ? data_dir : owner).string();
}

// What a lock's holder noted: its data folder, and whether it was exiting.
struct OwnerNote {
    fs::path folder;
    bool cut_by_exit = false;
};

std::optional<OwnerNote> read_note(const fs::path& note) {
    auto text = fsutil::read_work_file(note, 64 * 1024);
    if (!text || text->empty()) return std::nullopt;
    const bool cut_by_exit = text->ends_with(kExitLine);
    if (cut_by_exit) text->resize(text->size() - kExitLine.size());
    return OwnerNote{fs::path(*text), cut_by_exit};
}

// The data folder a dead owner noted, when it is another one that still
// keeps a journal: its own next start settles the work file.
bool owned_elsewhere(const OwnerNote& owner, const fs::path& data_dir) {
    std::error_code ec;
    return owner.folder.is_absolute() && !same_folder(owner.folder, data_dir) &&
           fs::is_regular_file(fs::symlink_status(owner.folder / "compressing.json", ec));
}

struct Running {
    fs::path source;
    std::optional<platform::FileLock> lock;
    std::string owner;
};

struct Registry {
    std::mutex lock;
    std::uint64_t next_id = 0;
    bool exited = false;
    std::map<std::uint64_t, Running> running;
    std::vector<platform::FileLock> kept_to_the_end;
};

// Never destroyed: the locks kept at exit stay held while the process ends.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

void note_exit_on(Running& running) {
    if (running.lock) (void)running.lock->write_note(running.owner + std::string(kExitLine));
}

}  // namespace

fs::path work_lock_path(const fs::path& part) {
    return part.parent_path() / fsutil::fitted_name(part.parent_path(), "", part.filename().string(), ".lock");
}

lib::Result<platform::FileLock> hold_work(const fs::path& part, const fs::path& data_dir) {
    auto taken = platform::try_lock_file(work_lock_path(part));
    if (!taken) return lib::fail("не заблокировать файл сжатия: " + taken.error());
    if (!*taken) return lib::fail("файл сжатия занят другим процессом: " + part.string());
    if (auto noted = (*taken)->write_note(owner_text(data_dir)); !noted)
        return lib::fail("не записать владельца файла сжатия: " + noted.error());
    return std::move(**taken);
}

WorkClaim claim_work(const fs::path& part, const fs::path& data_dir) {
    const fs::path lock = work_lock_path(part);
    // Looked at without taking the lock: a lock let go takes its file, and
    // with it the note that tells a dead owner's folder, away.
    const auto note = read_note(lock);
    if (note && owned_elsewhere(*note, data_dir)) return {WorkClaim::Kind::Elsewhere, std::nullopt};
    auto taken = platform::try_lock_file(lock);
    // A lock that cannot even be made (a read-only folder) is held by no one.
    if (!taken) return {};
    if (!*taken) return {WorkClaim::Kind::Live, std::nullopt};
    return {WorkClaim::Kind::Own, std::move(*taken), note && note->cut_by_exit};
}

RunningCompression::RunningCompression(fs::path source) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    id_ = r.next_id++;
    r.running.emplace(id_, Running{std::move(source), std::nullopt, {}});
}

RunningCompression::~RunningCompression() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.running.find(id_);
    if (r.exited && it->second.lock) r.kept_to_the_end.push_back(std::move(*it->second.lock));
    r.running.erase(it);
}

lib::Status RunningCompression::hold(const fs::path& part, const fs::path& data_dir) {
    auto held = hold_work(part, data_dir);
    if (!held) return lib::fail(held.error());
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto& running = r.running.at(id_);
    running.lock = std::move(*held);
    running.owner = owner_text(data_dir);
    if (r.exited) note_exit_on(running);
    return {};
}

bool runs_here(const fs::path& source) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    for (const auto& [id, running] : r.running)
        if (same_source(running.source, source)) return true;
    return false;
}

void note_exit() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.exited = true;
    for (auto& [id, running] : r.running) note_exit_on(running);
}

}  // namespace compress
