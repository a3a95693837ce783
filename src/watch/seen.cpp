#include "watch/seen.h"

#include <nlohmann/json.hpp>

#include "lib/json_in.h"
#include "logs/log.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

namespace watch {

std::filesystem::path seen_path() { return paths::data_dir() / "watch-seen.json"; }

std::optional<Seen> read_seen() {
    const auto bytes = fsutil::read_work_file(seen_path());
    if (!bytes) return std::nullopt;
    const auto parsed = lib::parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto folder = parsed->find("folder");
    const auto newest = parsed->find("newest_ns");
    if (folder == parsed->end() || !folder->is_string() || newest == parsed->end() || !newest->is_number_integer())
        return std::nullopt;
    return Seen{folder->get<std::string>(), newest->get<std::int64_t>()};
}

void remember(const Seen& seen) {
    const nlohmann::json record{{"folder", seen.folder.string()}, {"newest_ns", seen.newest_ns}};
    const auto written = fsutil::write_atomic(seen_path(), record.dump());
    if (!written)
        logs::warn("слежка за папкой: не записано, что уже обработано: " + storage::write_reason(written.error()));
}

}  // namespace watch
