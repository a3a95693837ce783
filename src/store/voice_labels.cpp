/*
 * Writes saved-voice names into stored transcripts, either where a voice print is recognised or
 * where a saved voice has been renamed. Both passes work in two steps: an entry from a snapshot is
 * tested first, then rewrite_names finds it again under the history lock, repeats the calculation
 * on that fresh copy and saves it. The transcript's other files are updated after that lock is
 * released, and only for entries that were really written. A new or renamed voice goes into the
 * store before its pass starts, so a refusal there leaves the transcripts untouched.
 */
#include "store/voice_labels.h"

#include <algorithm>

#include "config/config.h"
#include "lib/text.h"
#include "llm_run/utterances.h"
#include "logs/log.h"
#include "record_files/same_path.h"

namespace speakers {
namespace {

using nlohmann::json;

// The position in the result is the speaker number, so an item that is not an array still takes a
// slot, as an empty vector. Dropping it would shift the voices after it onto the wrong names.
std::vector<std::vector<float>> read_voices(const json& voices) {
    std::vector<std::vector<float>> out;
    for (const auto& item : voices) {
        auto& v = out.emplace_back();
        if (!item.is_array()) continue;
        for (const auto& x : item)
            if (x.is_number()) v.push_back(x.get<float>());
    }
    return out;
}

// Keeps positions too: a non-string item becomes an empty name, which is_auto_label treats as
// replaceable.
std::vector<std::string> read_names(const json& entry) {
    std::vector<std::string> out;
    const auto names = entry.find("names");
    if (names == entry.end() || !names->is_array()) return out;
    for (const auto& item : *names) out.push_back(item.is_string() ? item.get<std::string>() : std::string());
    return out;
}

// Utterances that are absent or do not parse come back as an empty list, not as an error.
std::vector<history::Utterance> read_utterances(const json& entry) {
    const auto it = entry.find("utterances");
    if (it == entry.end()) return {};
    auto parsed = llm_run::parse_utterances(*it);
    return parsed ? std::move(parsed).value() : std::vector<history::Utterance>{};
}

// What one naming decision depends on, held by value so that it can be used with no lock on the
// store.
struct Naming {
    std::vector<SpeakerRec> saved;
    float threshold = 0.75f;
    bool recognize = true;
};

// The naming settings, read afresh, and a copy of the saved voices taken
// under the store's lock, so naming never holds that lock with another.
Naming naming(SpeakerStore& store) {
    const auto settings = config::load();
    Naming n;
    n.threshold = static_cast<float>(config::get_f64(settings, "speakers.match_threshold", 0.75));
    // The switch is stored as a number: 0.5 and above means on, and a missing setting counts as
    // 1.0.
    n.recognize = config::get_f64(settings, "speakers.recognize_saved", 1.0) >= 0.5;
    std::lock_guard guard(store.lock);
    n.saved = store.db.speakers;
    return n;
}

// The entry's names with recognised voices put in place of automatic labels;
// nothing when no name changes.
std::optional<std::vector<std::string>> relabelled(const json& entry, const Naming& n) {
    if (!entry.is_object()) return std::nullopt;
    const auto voices_it = entry.find("voices");
    if (voices_it == entry.end() || !voices_it->is_array()) return std::nullopt;
    const auto voices = read_voices(*voices_it);
    auto names = read_names(entry);
    std::vector<std::string> proposed;
    for (std::size_t k = 0; k < voices.size(); ++k) {
        std::optional<Match> match;
        // An empty voice has nothing to compare, so it skips matching and falls through to the
        // name it already has.
        if (n.recognize && !voices[k].empty()) match = best_match(n.saved, voices[k], n.threshold);
        if (match)
            proposed.push_back(match->name);
        else if (k >= names.size())
            proposed.push_back("Спикер " + std::to_string(k + 1));
        else
            proposed.push_back(names[k]);
    }
    // Names may be fewer than voices. The padding is empty strings, which count as automatic, so
    // with two names and three voices the third slot can still take a recognised name. Names
    // beyond the voices are kept.
    names.resize(std::max(voices.size(), names.size()));
    // A slot changes only from an automatic label to a real name, so a name typed by the user
    // survives recognition.
    const auto takes = [&](std::size_t k) {
        return is_auto_label(names[k]) && !is_auto_label(proposed[k]) && names[k] != proposed[k];
    };
    // One saved voice names at most one speaker of a record: a name that two
    // automatic slots would take, or that another slot already holds, is
    // left out of the record rather than given twice.
    const auto same = [](const std::string& a, const std::string& b) {
        return voices::lower_name(text::trim(a)) == voices::lower_name(text::trim(b));
    };
    // Looks at all names, including those past the last voice. With "Спикер 1", "Спикер 2",
    // "Анна", a proposal of "анна" for slot 0 is refused because slot 2 holds it. If slots 0 and 1
    // both propose "Олег", each blocks the other and both keep their labels.
    const auto single = [&](std::size_t k) {
        for (std::size_t j = 0; j < names.size(); ++j) {
            if (j == k) continue;
            if (same(names[j], proposed[k])) return false;
            if (j < voices.size() && takes(j) && same(proposed[j], proposed[k])) return false;
        }
        return true;
    };
    // Choices are collected before any is applied, because takes and single read names by
    // reference and must judge each slot against the list as it stood.
    std::vector<std::size_t> chosen;
    for (std::size_t k = 0; k < voices.size(); ++k)
        if (takes(k) && single(k)) chosen.push_back(k);
    if (chosen.empty()) return std::nullopt;
    for (const std::size_t k : chosen) names[k] = proposed[k];
    return names;
}

// The caller must pass `lowered` already trimmed and lower-cased; only the item is normalised
// here.
bool names_equal(const json& item, const std::string& lowered) {
    const std::string name = item.is_string() ? item.get<std::string>() : std::string();
    return voices::lower_name(text::trim(name)) == lowered;
}

// The entry's names with every one equal to `old_lower` replaced by
// `new_name`; nothing when none is.
std::optional<std::vector<std::string>> renamed(const json& entry, const std::string& old_lower,
                                                const std::string& new_name) {
    if (!entry.is_object()) return std::nullopt;
    const auto names = entry.find("names");
    if (names == entry.end() || !names->is_array()) return std::nullopt;
    if (std::none_of(names->begin(), names->end(), [&](const json& x) { return names_equal(x, old_lower); }))
        return std::nullopt;
    // Replaces each matching slot and keeps the list's length and order. Unlike relabelled it does
    // not demand uniqueness, so after a merge two slots may carry the same name.
    std::vector<std::string> out;
    for (const auto& item : *names) {
        if (names_equal(item, old_lower))
            out.push_back(new_name);
        else
            out.push_back(item.is_string() ? item.get<std::string>() : std::string());
    }
    return out;
}

// The pointer leads into `entry` itself, so it is valid only while that entry lives unchanged.
const std::string* text_key(const json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto key = entry.find("key");
    return key != entry.end() && key->is_string() ? &key->get_ref<const std::string&>() : nullptr;
}

// Skipped covers both an entry that is gone and one that no longer needs a change; Failed means
// the save was refused and `error` is set.
enum class Outcome { Skipped, Failed, Written };

// Under the history lock: finds the entry again, works its new names out from
// what is on disk now, and writes them. On success `written` holds the entry
// as written and `names` the new list.
template <class Rework>
Outcome rewrite_names(history::Entries& entries, const std::string& key, Rework rework, json& written,
                      std::vector<std::string>& names, std::string& error) {
    std::lock_guard guard(history::lock());
    auto found = entries.find(key);
    if (!found) return Outcome::Skipped;
    // The entry may have been edited since the snapshot, so the rework decides again here, and may
    // now find nothing to do.
    auto fresh = rework(found->entry);
    if (!fresh) return Outcome::Skipped;
    names = std::move(*fresh);
    found->entry["names"] = names;
    if (auto saved = entries.save_entry(found->file, found->entry); !saved) {
        error = saved.error();
        return Outcome::Failed;
    }
    // Moved out only after the save, which still needs the entry. The callers use `written` and
    // `names` on Written alone.
    written = std::move(found->entry);
    return Outcome::Written;
}

}  // namespace

bool is_auto_label(std::string_view name) {
    const std::string t = text::trim(name);
    if (t.empty() || t == "Вы" || t == "Собеседник") return true;
    static const std::string prefix = "Спикер ";
    // At least one digit must follow the prefix: "Спикер 12" is automatic, while "Спикер", "Спикер
    // 2а" and "спикер 1" are names. The comparison is by bytes and case-sensitive.
    if (t.size() <= prefix.size() || t.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(prefix.size()), t.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

lib::Result<std::vector<float>> speaker_voice(history::Entries& entries,
                                              const std::optional<std::vector<float>>& cached, std::string_view file,
                                              std::uint64_t speaker) {
    std::vector<float> voice;
    // A cached vector settles the matter even when empty: the stored entry is not consulted, and
    // the call fails with kVoiceNotComputed.
    if (cached) {
        voice = *cached;
    } else {
        std::optional<history::FoundEntry> found;
        {
            std::lock_guard guard(history::lock());
            found = entries.find(file);
        }
        if (!found || !found->entry.is_object()) return lib::fail(kNoVoicePrints);
        const auto voices = found->entry.find("voices");
        // The range check must come before the indexing, since reading a const JSON array past its
        // end is undefined.
        if (voices == found->entry.end() || !voices->is_array() || speaker >= voices->size() ||
            !(*voices)[speaker].is_array())
            return lib::fail(kNoVoicePrints);
        for (const auto& x : (*voices)[speaker])
            if (x.is_number()) voice.push_back(x.get<float>());
    }
    if (voice.empty()) return lib::fail(kVoiceNotComputed);
    return voice;
}

lib::Result<std::uint32_t> remember_speaker(SpeakerStore& store, history::Entries& entries,
                                            const std::optional<std::vector<float>>& cached, std::string_view file,
                                            std::uint64_t speaker, std::string_view name) {
    auto voice = speaker_voice(entries, cached, file, speaker);
    if (!voice) return lib::fail(voice.error());
    if (auto remembered = remember_voice(store, name, *voice); !remembered) return lib::fail(remembered.error());
    // Passing `file` as the uncounted entry leaves the transcript being edited out of the number
    // returned.
    return relabel_transcripts(store, entries, file);
}

std::uint32_t relabel_transcripts(SpeakerStore& store, history::Entries& entries, std::string_view uncounted) {
    auto snapshot = entries.read_all();
    if (!snapshot) return 0;
    std::uint32_t count = 0;
    for (const auto& entry : *snapshot) {
        const std::string* key = text_key(entry);
        if (!key) continue;
        // Taken anew for each entry, so a setting or voice changed during a long pass applies to
        // the entries still to come. The same copy then serves both the test and the rewrite of
        // this entry.
        const Naming n = naming(store);
        if (!relabelled(entry, n)) continue;
        json written;
        std::vector<std::string> names;
        std::string error;
        const auto outcome = rewrite_names(
                entries, *key, [&](const json& fresh) { return relabelled(fresh, n); }, written, names, error);
        // One entry that cannot be saved is logged and passed over; the rest are still handled.
        if (outcome == Outcome::Failed) logs::warn("имя не подставлено в " + *key + ": " + error);
        if (outcome != Outcome::Written) continue;
        entries.update_transcript_files(written, read_utterances(written), names);
        if (uncounted.empty() || !record_files::same_path(*key, uncounted)) ++count;
    }
    if (count > 0) logs::info("узнанные голоса подставлены в записей: " + std::to_string(count));
    return count;
}

lib::Result<std::uint32_t> rename_saved_speaker(SpeakerStore& store, history::Entries& entries,
                                                std::string_view old_name, std::string_view new_name) {
    auto cleaned = rename_voice(store, old_name, new_name);
    if (!cleaned) return lib::fail(cleaned.error());
    const std::string& target = *cleaned;
    // Trimmed and lower-cased once here, the form names_equal expects.
    const std::string old_lower = voices::lower_name(text::trim(old_name));
    auto snapshot = entries.read_all();
    // The voice already has its new name at this point, so history that cannot be read gives a
    // success with 0 entries changed.
    if (!snapshot) return 0u;
    std::uint32_t count = 0;
    for (const auto& entry : *snapshot) {
        if (!renamed(entry, old_lower, target)) continue;
        const std::string* key = text_key(entry);
        if (!key) continue;
        json written;
        std::vector<std::string> names;
        std::string error;
        // `target` is the cleaned name that rename_voice returned, so transcripts get the same
        // spelling as the store.
        const auto outcome = rewrite_names(
                entries, *key, [&](const json& fresh) { return renamed(fresh, old_lower, target); }, written, names,
                error);
        if (outcome == Outcome::Failed) logs::warn("имя голоса не заменено в " + *key + ": " + error);
        if (outcome != Outcome::Written) continue;
        entries.update_transcript_files(written, read_utterances(written), names);
        ++count;
    }
    if (count > 0) logs::info("голос переименован в записях: " + std::to_string(count));
    return count;
}

}  // namespace speakers
