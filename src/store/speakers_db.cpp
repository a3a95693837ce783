#include "store/speakers_db.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lib/text.h"
#include "logs/log.h"
#include "storage/fsutil.h"

namespace speakers {
namespace {

using nlohmann::json;

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses while refusing a key that repeats within one object.
json parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    return json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: keys.emplace_back(); break;
            case json::parse_event_t::object_end: keys.pop_back(); break;
            case json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second)
                    throw FormatError("повторяющийся ключ " + parsed.dump());
                break;
            default: break;
        }
        return true;
    });
}

SpeakerRec record_from(const json& j) {
    if (!j.is_object()) throw FormatError("запись голоса не объект");
    if (!j.contains("name") || !j["name"].is_string()) throw FormatError("нет имени голоса");
    if (!j.contains("centroid") || !j["centroid"].is_array()) throw FormatError("нет вектора голоса");
    SpeakerRec rec;
    rec.name = j["name"].get<std::string>();
    if (auto cleaned = voices::clean_name(rec.name); !cleaned) throw FormatError(cleaned.error());
    for (const auto& x : j["centroid"]) {
        if (!x.is_number()) throw FormatError("вектор голоса не из чисел");
        rec.centroid.push_back(x.get<float>());
    }
    if (j.contains("count")) {
        const auto& c = j["count"];
        if (!c.is_number_unsigned() || c.get<std::uint64_t>() > UINT32_MAX) throw FormatError("неверный count");
        rec.count = static_cast<std::uint32_t>(c.get<std::uint64_t>());
    }
    return rec;
}

Db db_from(const json& embedder, const json& list) {
    Db db;
    if (!embedder.is_null()) {
        if (!embedder.is_string()) throw FormatError("embedder не строка");
        db.embedder = embedder.get<std::string>();
    }
    if (!list.is_null()) {
        if (!list.is_array()) throw FormatError("speakers не список");
        for (const auto& r : list) db.speakers.push_back(record_from(r));
    }
    return db;
}

}  // namespace

lib::Result<Db> parse_db(std::string_view json_text) {
    try {
        const json root = parse_strict(json_text);
        if (root.is_object())
            return db_from(root.value("embedder", json()), root.value("speakers", json()));
        if (root.is_array() && root.size() == 2) return db_from(root[0], root[1]);
        return lib::fail("ожидался объект базы голосов");
    } catch (const std::exception& e) {
        return lib::fail(std::string(e.what()));
    }
}

void load_db(const std::filesystem::path& data_dir, SpeakerStore& store) {
    store.path = data_dir / "speakers.json";
    store.db = {};
    store.readable = true;
    auto bytes = fsutil::read_file(store.path);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory) {
            store.readable = false;
            logs::warn("speakers.json не читается (" + bytes.error().message() +
                       ") — голоса не загружены, сохранение отключено до перезапуска");
        }
        return;
    }
    auto parsed = parse_db(*bytes);
    if (!parsed) {
        logs::error("speakers.json не разобран (" + parsed.error() + ") — сохраняю повреждённую копию");
        std::error_code ec;
        auto broken = store.path;
        std::filesystem::copy_file(store.path, broken.replace_extension("json.broken"),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return;
    }
    store.db = std::move(parsed).value();
    if (!store.db.speakers.empty() && store.db.embedder != kEmbedderId) store.db.speakers.clear();
}

}  // namespace speakers

namespace voices {

lib::Result<std::string> clean_name(std::string_view name) {
    std::string cleaned = text::trim(name);
    if (cleaned.empty()) return lib::fail("пустое имя");
    const auto cps = text::decode_utf8(cleaned);
    const bool has_control = !cps || std::any_of(cps->begin(), cps->end(), [](char32_t c) {
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    });
    if (has_control || cps->size() > 100)
        return lib::fail("имя спикера слишком длинное или содержит служебные символы");
    return cleaned;
}

std::string serialize_db(const speakers::Db& db) {
    using nlohmann::json;
    std::string out = "{\n  \"embedder\": " + json(std::string(speakers::kEmbedderId)).dump() + ",\n  \"speakers\": ";
    if (db.speakers.empty()) return out + "[]\n}";
    out += "[\n";
    for (std::size_t i = 0; i < db.speakers.size(); ++i) {
        const auto& s = db.speakers[i];
        out += "    {\n      \"name\": " + json(s.name).dump(-1, ' ', false, json::error_handler_t::replace) +
               ",\n      \"centroid\": ";
        if (s.centroid.empty()) {
            out += "[]";
        } else {
            out += "[\n";
            for (std::size_t k = 0; k < s.centroid.size(); ++k) {
                char buf[32];
                // JSON has no NaN or infinity; such a component is stored as 0.
                const float v = std::isfinite(s.centroid[k]) ? s.centroid[k] : 0.0f;
                const auto res = std::to_chars(buf, buf + sizeof buf, v);
                out += "        " + std::string(buf, res.ptr) + (k + 1 < s.centroid.size() ? ",\n" : "\n");
            }
            out += "      ]";
        }
        out += ",\n      \"count\": " + std::to_string(s.count) + "\n    }" + (i + 1 < db.speakers.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}";
}

lib::Status save_db(const speakers::SpeakerStore& store) {
    if (!store.readable)
        return lib::fail("не удалось сохранить базу голосов: файл не прочитался при запуске, перезапустите программу");
    const auto written = fsutil::write_atomic(store.path, serialize_db(store.db));
    if (!written) return lib::fail("не удалось сохранить базу голосов: " + written.error().message());
    return {};
}

}  // namespace voices
