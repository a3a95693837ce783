/*
 * Keeps a process-wide set of files that pages may load, guarded by one mutex. Adding and checking
 * both reduce a path to canonical form first, so different spellings of one file meet in the same
 * entry.
 */
#include "shell/asset_scope.h"

#include <mutex>
#include <set>
#include <system_error>

#include "storage/write_failure.h"

namespace shell {
namespace {

std::mutex g_lock;
std::set<std::filesystem::path> g_scope;

}  // namespace

lib::Status allow_asset(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return lib::fail("файл «" + path.string() + "» недоступен: " + storage::read_reason(ec));
    if (!std::filesystem::is_regular_file(canonical, ec)) return lib::fail("«" + path.string() + "» — не файл");
    // Locked only after the disk work, so a slow drive does not hold up other callers.
    std::lock_guard lock(g_lock);
    g_scope.insert(std::move(canonical));
    return lib::Ok{};
}

std::optional<std::filesystem::path> asset_in_scope(const std::filesystem::path& path) {
    // A relative path would depend on the current directory.
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    std::lock_guard lock(g_lock);
    if (!g_scope.count(canonical)) return std::nullopt;
    return canonical;
}

void clear_asset_scope() {
    std::lock_guard lock(g_lock);
    g_scope.clear();
}

}  // namespace shell
