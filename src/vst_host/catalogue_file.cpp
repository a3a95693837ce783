/*
 * Turns the catalogue into a versioned JSON document and back, and makes the stamps by which a
 * scan notices changed plug-ins. Reading is all or nothing: one malformed item empties the result,
 * and the next scan examines everything again. The writer and item_from must therefore agree on
 * field names and types.
 */
#include "vst_host/catalogue_file.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "storage/fsutil.h"
#include "storage/paths.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

// 2048 bytes modified at second 1700000000 give "Some((1700000000, 2048))". Stamps are compared as
// text, so another format here would make every stored one stale.
std::string stamp_part(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "None";
    const long long seconds = info.st_mtim.tv_sec < 0 ? 0 : info.st_mtim.tv_sec;
    return "Some((" + std::to_string(seconds) + ", " + std::to_string(info.st_size) + "))";
}

bool is_string(const nlohmann::json& object, const char* key) {
    // The contains check must come first: indexing a const object with a missing key is undefined.
    return object.contains(key) && object[key].is_string();
}

std::optional<CacheItem> item_from(const nlohmann::json& value) {
    if (!value.is_object() || !is_string(value, "stamp")) return std::nullopt;
    CacheItem item{value["stamp"].get<std::string>(), {}, std::nullopt};
    if (value.contains("classes")) {
        if (!value["classes"].is_array()) return std::nullopt;
        for (const auto& c : value["classes"]) {
            if (!c.is_object()) return std::nullopt;
            for (const char* key : {"cid", "name", "vendor", "sub"}) {
                if (!is_string(c, key)) return std::nullopt;
            }
            item.classes.push_back({c["cid"], c["name"], c["vendor"], c["sub"]});
        }
    }
    // The writer stores null for a usable plug-in, so null and a missing field both mean no error.
    if (value.contains("error") && !value["error"].is_null()) {
        if (!value["error"].is_string()) return std::nullopt;
        item.error = value["error"].get<std::string>();
    }
    return item;
}

}  // namespace

std::filesystem::path catalogue_file() { return paths::data_dir() / "vst3-plugins.json"; }

// Rewriting a library deep in a bundle need not touch the bundle folder's own time, hence the
// second part.
std::string plugin_stamp(const std::filesystem::path& plugin) {
    return stamp_part(plugin) + stamp_part(vst3_library_path(plugin));
}

Catalogue read_catalogue_cache() {
    auto bytes = fsutil::read_work_file(catalogue_file());
    if (!bytes || !text::is_valid_utf8(*bytes)) return {};
    const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    // Without the integer check a version of 1.0 would pass too, since it compares equal to 1.
    if (!doc.is_object() || !doc.contains("v") || !doc["v"].is_number_integer() || doc["v"] != 1) return {};
    if (!doc.contains("items")) return {};
    if (!doc["items"].is_object()) return {};
    Catalogue catalogue;
    for (const auto& [key, value] : doc["items"].items()) {
        auto item = item_from(value);
        if (!item) return {};
        catalogue.emplace(key, std::move(*item));
    }
    return catalogue;
}

void write_catalogue_cache(const Catalogue& catalogue) {
    auto items = nlohmann::json::object();
    for (const auto& [key, item] : catalogue) {
        auto classes = nlohmann::json::array();
        for (const auto& c : item.classes) {
            classes.push_back({{"cid", c.cid}, {"name", c.name}, {"sub", c.sub}, {"vendor", c.vendor}});
        }
        items[key] = {{"classes", classes},
                      {"error", item.error ? nlohmann::json(*item.error) : nlohmann::json(nullptr)},
                      {"stamp", item.stamp}};
    }
    // The replace handler substitutes invalid UTF-8, say in a class name, where the default would
    // throw.
    const nlohmann::json doc{{"items", items}, {"v", 1}};
    (void)fsutil::write_atomic(catalogue_file(), doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vst_host
