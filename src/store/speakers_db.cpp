/*
 * Keeps the saved voices, a name with an averaged vector and a sample count, in memory and in
 * speakers.json. load_db fills the store and decides whether saving is allowed; save_db obeys that
 * through the store's readable flag. The operations that change voices all take the store's lock,
 * copy the list, edit it, save the whole file and put the copy back if saving fails, so memory
 * does not run ahead of the disk. Names are cleaned before they are stored and compared in the
 * lowered form lower_name gives.
 */
#include "store/speakers_db.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "storage/write_failure.h"
#include "events/notices.h"
#include "lib/json_in.h"
#include "lib/excerpt.h"
#include "lib/text.h"
#include "logs/log.h"
#include "storage/fsutil.h"

namespace speakers {
namespace {

using nlohmann::json;

// Its Russian text reaches the log: parse_db returns it as the error and load_db prints it.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses while refusing a key that repeats within one object.
json parse_strict(std::string_view text) {
    // One set of keys per open object. Arrays push nothing, and keys occur only inside objects, so
    // back() is the object the key belongs to; two voices may each have a "name".
    std::vector<std::set<std::string>> keys;
    auto root = lib::parse_json(text, [&](json::parse_event_t event, const json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case json::parse_event_t::object_end:
                keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second)
                    throw FormatError("повторяющийся ключ «" + text::escape_bytes(parsed.get<std::string>(), 80) + "»");
                break;
            default:
                break;
        }
    });
    if (!root) throw FormatError(root.error());
    return std::move(root).value();
}

SpeakerRec record_from(const json& j) {
    if (!j.is_object()) throw FormatError("запись голоса не объект");
    if (!j.contains("name") || !j["name"].is_string()) throw FormatError("нет имени голоса");
    if (!j.contains("centroid") || !j["centroid"].is_array()) throw FormatError("нет вектора голоса");
    SpeakerRec rec;
    rec.name = j["name"].get<std::string>();
    // The cleaned form is tested and dropped: rec.name keeps the text as it stands in the file.
    if (auto cleaned = voices::clean_name(rec.name); !cleaned) throw FormatError(cleaned.error());
    for (const auto& x : j["centroid"]) {
        if (!x.is_number()) throw FormatError("вектор голоса не из чисел");
        rec.centroid.push_back(x.get<float>());
    }
    // A file without a count leaves the record's default in place.
    if (j.contains("count")) {
        const auto& c = j["count"];
        // Checked before the cast below, which would silently wrap a larger number.
        if (!c.is_number_unsigned() || c.get<std::uint64_t>() > UINT32_MAX) throw FormatError("неверный count");
        rec.count = static_cast<std::uint32_t>(c.get<std::uint64_t>());
    }
    return rec;
}

// Keeps the bytes of a file whose voices memory will not hold; when the copy
// fails, saving stays off so the file is never written over.
void set_aside(SpeakerStore& store, const std::string& bytes, const char* extension) {
    // replace_extension swaps ".json" for the whole given ending, so "json.broken" gives
    // "speakers.json.broken". An earlier copy under that name is replaced.
    auto copy = store.path;
    copy.replace_extension(extension);
    if (auto written = fsutil::write_atomic(copy, bytes); !written) {
        // save_db refuses while this is false, which leaves the original as the one place those
        // voices still exist.
        store.readable = false;
        logs::warn("speakers.json не скопирован в " + copy.filename().string() + " (" +
                   storage::write_reason(written.error()) + ") — сохранение голосов отключено до перезапуска");
    }
}

// Counts stop at the largest value rather than wrapping to 0.
std::uint32_t add_counts(std::uint32_t a, std::uint32_t b) {
    // Widened before adding, so 4294967295 + 1 is seen as 4294967296 and clamped.
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

// A null stands for a missing member and leaves the default, so a file with neither embedder nor
// speakers gives an empty database.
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
        if (root.is_object()) return db_from(root.value("embedder", json()), root.value("speakers", json()));
        // A two-element array of embedder and speakers is accepted as well; the next save writes
        // it back as an object.
        if (root.is_array() && root.size() == 2) return db_from(root[0], root[1]);
        return lib::fail("ожидался объект базы голосов");
    } catch (const std::exception& e) {
        return lib::fail(std::string(e.what()));
    }
}

// Resets the store before reading, so each early return below leaves an empty voice list. Takes no
// lock itself, so no other thread may use the store meanwhile.
void load_db(const std::filesystem::path& data_dir, SpeakerStore& store) {
    store.path = data_dir / "speakers.json";
    store.db = {};
    store.readable = true;
    store.unreadable.clear();
    // Kept as a link into a dotfiles folder by some users, as the settings are.
    auto bytes = fsutil::read_work_file(store.path, fsutil::kWorkFileLimit, fsutil::Links::Follow);
    if (!bytes) {
        // A missing file and a link into a missing folder both read as ENOENT; the write target
        // tells them apart. Its error is empty when the file could be created there, and then
        // saving may stay on.
        const auto target = fsutil::write_target(store.path);
        // None saved yet, or a link to a file to come where its folder is.
        if (bytes.error() == std::errc::no_such_file_or_directory && !target.error) return;
        // Otherwise the voices on disk are the user's: saving stays off.
        store.readable = false;
        // Names the missing folder when that is the cause; otherwise an error on the way to the
        // target goes before the read error.
        const std::string reason = target.error == std::errc::no_such_file_or_directory
                                           ? "папки " + target.place.parent_path().string() + " нет"
                                           : target.place.string() + ": " +
                                                     storage::read_reason(target.error ? target.error : bytes.error());
        logs::warn("speakers.json не читается (" + reason +
                   ") — голоса не загружены, сохранение отключено до перезапуска");
        store.unreadable = "Сохранённые голоса не загружены: speakers.json не читается (" + reason +
                           ") — сохранение голосов отключено до перезапуска";
        events::notice(store.unreadable, true);
        return;
    }
    auto parsed = parse_db(*bytes);
    if (!parsed) {
        logs::error("speakers.json не разобран (" + parsed.error() + ") — сохраняю повреждённую копию");
        // The list stays empty and, if the copy succeeds, saving stays on, so the next save
        // replaces the damaged file.
        set_aside(store, bytes.value(), "json.broken");
        events::notice("Сохранённые голоса не загружены: speakers.json повреждён — подробности в журнале", true);
        return;
    }
    store.db = std::move(parsed).value();
    // Vectors of another embedder cannot be compared with new ones, and serialize_db writes the
    // current id whatever was loaded, so keeping them would label them wrongly. An empty list has
    // nothing to lose and needs no copy.
    if (!store.db.speakers.empty() && store.db.embedder != kEmbedderId) {
        // The next save writes only the new voices; the old ones stay in the copy.
        store.db.speakers.clear();
        set_aside(store, bytes.value(), "json.other-embedder");
    }
}

// Picks the saved voice with the highest cosine similarity; on a tie the earlier one stays. For
// {3, 4} against {4, 3} the dot product is 24 and both lengths are 5, giving 0.96. Takes no lock,
// so the list must not change during the call.
std::optional<Match> best_match(const std::vector<SpeakerRec>& saved, std::span<const float> vector, float threshold) {
    const SpeakerRec* best = nullptr;
    float best_sim = 0.0f;
    for (const auto& rec : saved) {
        // Vectors of different lengths have no common measure, and the loop below indexes both by
        // one length.
        if (rec.centroid.size() != vector.size()) continue;
        float dot = 0.0f, nv = 0.0f, nc = 0.0f;
        for (std::size_t i = 0; i < vector.size(); ++i) {
            dot += vector[i] * rec.centroid[i];
            nv += vector[i] * vector[i];
            nc += rec.centroid[i] * rec.centroid[i];
        }
        const float sim = (nv == 0.0f || nc == 0.0f) ? 0.0f : dot / (std::sqrt(nv) * std::sqrt(nc));
        // The first candidate is taken whatever its value, since a similarity may be below the
        // initial 0.
        if (!best || sim > best_sim) {
            best = &rec;
            best_sim = sim;
        }
    }
    // Written as a negation so that a NaN similarity gives no match; best_sim < threshold would be
    // false for it and let it through.
    if (!best || !(best_sim >= threshold)) return std::nullopt;
    return Match{best->name, best_sim};
}

std::vector<std::pair<std::string, std::uint32_t>> list_voices(SpeakerStore& store) {
    std::lock_guard guard(store.lock);
    std::vector<std::pair<std::string, std::uint32_t>> out;
    out.reserve(store.db.speakers.size());
    for (const auto& rec : store.db.speakers) out.emplace_back(rec.name, rec.count);
    return out;
}

lib::Result<std::string> remember_voice(SpeakerStore& store, std::string_view name, std::span<const float> vector) {
    auto cleaned = voices::clean_name(name);
    if (!cleaned) return cleaned;
    // One NaN or infinity would stay in the running average through all later samples.
    if (!std::all_of(vector.begin(), vector.end(), [](float x) { return std::isfinite(x); }))
        return lib::fail(kVoiceNotComputed);
    // Held until the save is done, because save_db reads the store without locking it.
    std::lock_guard guard(store.lock);
    auto backup = store.db.speakers;
    const std::string wanted = voices::lower_name(*cleaned);
    auto& list = store.db.speakers;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const SpeakerRec& r) { return voices::lower_name(r.name) == wanted; });
    if (it != list.end()) {
        const float c = static_cast<float>(it->count);
        const std::size_t n = std::min(it->centroid.size(), vector.size());
        // Running mean weighted by the samples so far, so it must use the count before it grows:
        // 0.2 with count 3 and a new 0.6 give (0.6 + 0.6) / 4 = 0.3. The stored name keeps its
        // earlier spelling.
        for (std::size_t i = 0; i < n; ++i) it->centroid[i] = (it->centroid[i] * c + vector[i]) / (c + 1.0f);
        it->count = add_counts(it->count, 1);
    } else {
        list.push_back({*cleaned, std::vector<float>(vector.begin(), vector.end()), 1});
    }
    if (auto saved = voices::save_db(store); !saved) {
        list = std::move(backup);
        return lib::fail(saved.error());
    }
    return cleaned;
}

// Renaming to a name another voice holds merges the two; otherwise the record just gets the new
// name.
lib::Result<std::string> rename_voice(SpeakerStore& store, std::string_view old_name, std::string_view new_name) {
    auto cleaned = voices::clean_name(new_name);
    if (!cleaned) return cleaned;
    std::lock_guard guard(store.lock);
    auto backup = store.db.speakers;
    auto& list = store.db.speakers;
    const std::string old_lower = voices::lower_name(old_name);
    const std::string new_lower = voices::lower_name(*cleaned);
    const auto source = std::find_if(list.begin(), list.end(),
                                     [&](const SpeakerRec& r) { return voices::lower_name(r.name) == old_lower; });
    if (source == list.end()) return lib::fail("голос «" + text::excerpt(old_name) + "» не найден");
    const auto target = std::find_if(list.begin(), list.end(),
                                     [&](const SpeakerRec& r) { return voices::lower_name(r.name) == new_lower; });
    // Both searches find the same record when the names differ in case alone, as "anna" and
    // "Anna"; that is a plain rename, and merging would erase the voice.
    if (target != list.end() && target != source) {
        const auto total = static_cast<std::uint64_t>(source->count) + target->count;
        // Counts read from the file may be 0, and two zeros would divide by zero. For target 0.4
        // with count 3 and source 0.8 with count 1 the mean is (1.2 + 0.8) / 4 = 0.5.
        if (source->centroid.size() == target->centroid.size() && total > 0) {
            const float sc = static_cast<float>(source->count), tc = static_cast<float>(target->count);
            for (std::size_t i = 0; i < target->centroid.size(); ++i)
                target->centroid[i] = (target->centroid[i] * tc + source->centroid[i] * sc) / (sc + tc);
        }
        target->count = add_counts(target->count, source->count);
        target->name = *cleaned;
        // Erased last, because it shifts the later elements and invalidates `target` when that
        // stands behind `source`.
        list.erase(source);
    } else {
        source->name = *cleaned;
    }
    if (auto saved = voices::save_db(store); !saved) {
        list = std::move(backup);
        return lib::fail(saved.error());
    }
    return cleaned;
}

lib::Status delete_voice(SpeakerStore& store, std::string_view name) {
    std::lock_guard guard(store.lock);
    auto backup = store.db.speakers;
    auto& list = store.db.speakers;
    const std::string wanted = voices::lower_name(name);
    // Removes all records with this lowered name: loading does not refuse duplicates, and one left
    // behind would make the voice seem undeleted.
    const auto removed = std::erase_if(list, [&](const SpeakerRec& r) { return voices::lower_name(r.name) == wanted; });
    if (removed == 0) return lib::fail("голос «" + text::excerpt(name) + "» не найден");
    if (auto saved = voices::save_db(store); !saved) {
        list = std::move(backup);
        return saved;
    }
    return {};
}

nlohmann::ordered_json list_voices_json(SpeakerStore& store) {
    // Made an array at once, so that no voices give [] rather than null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [name, count] : list_voices(store)) {
        nlohmann::ordered_json item;
        item["name"] = name;
        item["count"] = count;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace speakers

namespace voices {

// Trims first, then limits the length in code points rather than bytes: 100 Cyrillic letters pass
// although they take 200 bytes.
lib::Result<std::string> clean_name(std::string_view name) {
    std::string cleaned = text::trim(name);
    if (cleaned.empty()) return lib::fail("пустое имя");
    const auto cps = text::decode_utf8(cleaned);
    // Invalid UTF-8 counts as a control character, which also keeps the size test below from
    // touching an empty result.
    const bool has_control = !cps || std::any_of(cps->begin(), cps->end(),
                                                 [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
    if (has_control || cps->size() > 100)
        return lib::fail("имя спикера слишком длинное или содержит служебные символы");
    return cleaned;
}

// Written by hand to print floats in their shortest form: the JSON library holds them as doubles,
// and 0.1f would come out as 0.10000000149011612.
std::string serialize_db(const speakers::Db& db) {
    using nlohmann::json;
    std::string out = "{\n  \"embedder\": " + json(std::string(speakers::kEmbedderId)).dump() + ",\n  \"speakers\": ";
    if (db.speakers.empty()) return out + "[]\n}";
    out += "[\n";
    for (std::size_t i = 0; i < db.speakers.size(); ++i) {
        const auto& s = db.speakers[i];
        // Bytes that are not UTF-8 are replaced rather than thrown on, as neither this function
        // nor save_db catches exceptions.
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
        out += ",\n      \"count\": " + std::to_string(s.count) + "\n    }" +
               (i + 1 < db.speakers.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}";
}

// The key by which names are compared, not shown or stored. Text that is not UTF-8 gets ASCII
// lowering, so a lookup by such a name still works and simply finds nothing among cleaned names.
std::string lower_name(std::string_view name) {
    const auto cps = text::decode_utf8(name);
    if (!cps) return text::lower_ascii(name);
    const auto cased = [](char32_t c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); };
    // Marks and punctuation that the sigma rule looks past when it seeks the neighbouring letters.
    const auto case_ignorable = [](char32_t c) {
        switch (g_unichar_type(c)) {
            case G_UNICODE_NON_SPACING_MARK:
            case G_UNICODE_ENCLOSING_MARK:
            case G_UNICODE_FORMAT:
            case G_UNICODE_MODIFIER_LETTER:
            case G_UNICODE_MODIFIER_SYMBOL:
                return true;
            default:
                return c == U'\'' || c == U'.' || c == U':' || c == U'\u00B7' || c == U'\u2019' || c == U'\u2018';
        }
    };
    std::u32string out;
    out.reserve(cps->size());
    const auto& s = *cps;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == U'\u0130') {  // İ lowers to i with a combining dot above
            out += U"i\u0307";
        } else if (c == U'\u03A3') {  // Σ ends a word as ς
            std::size_t b = i;
            while (b > 0 && case_ignorable(s[b - 1])) --b;
            std::size_t a = i + 1;
            while (a < s.size() && case_ignorable(s[a])) ++a;
            // Final means a letter before and none after: "ΝΙΚΟΣ" ends in ς, while the Σ that
            // opens "ΣΟΦΙΑ" has b at 0 and becomes σ.
            const bool final_sigma = b > 0 && cased(s[b - 1]) && !(a < s.size() && cased(s[a]));
            out += final_sigma ? U'\u03C2' : U'\u03C3';
        } else {
            out += static_cast<char32_t>(g_unichar_tolower(c));
        }
    }
    std::string utf8;
    utf8.reserve(name.size());
    for (const char32_t c : out) {
        // GLib writes up to 6 bytes with no terminator, so the returned length is what bounds the
        // append.
        char buf[6];
        utf8.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(c, buf)));
    }
    return utf8;
}

// The caller must hold the store's lock if other threads can change the voices.
lib::Status save_db(const speakers::SpeakerStore& store) {
    if (!store.readable)
        return lib::fail(
                "не удалось сохранить базу голосов: прежний speakers.json не прочитан и не скопирован в сторону — "
                "сохранение отключено до перезапуска программы");
    // Follows a link just as load_db does, so a file kept in another folder is updated there and
    // the link stays.
    const auto written = fsutil::write_atomic(store.path, serialize_db(store.db), fsutil::Links::Follow);
    if (!written) return lib::fail("не удалось сохранить базу голосов: " + storage::write_reason(written.error()));
    return {};
}

}  // namespace voices
