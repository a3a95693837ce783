/*
 * Looks for a named file or folder by climbing from a starting folder, normally the executable's,
 * towards the root; the nearest folder with a match wins.
 */
#include "asr/resources.h"

#include "platform/process.h"
#include "storage/fsutil.h"

namespace asr {

std::optional<std::filesystem::path> find_resource_from(const std::filesystem::path& start, std::string_view name) {
    if (start.empty()) return std::nullopt;
    std::filesystem::path dir = start;
    while (true) {
        for (const auto& candidate :
             {dir / "resources" / name, dir / name, dir / "Resources" / "resources" / name, dir / "Resources" / name}) {
            if (fsutil::path_exists(candidate)) return candidate;
        }
        const auto parent = dir.parent_path();
        // The root is its own parent, and a relative path runs out: "a/b" tries a/b, then a, then
        // stops.
        if (parent == dir || parent.empty()) break;
        dir = parent;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> resources_dir(std::string_view name) {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return find_resource_from(exe->parent_path(), name);
}

}  // namespace asr
