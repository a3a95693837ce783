#pragma once
// The entries a crash may leave unfinished: a recording's entry is saved with
// "in_progress" or "video_pending" true while it runs, and a start recovers
// what such an entry names. Their file names are kept in a list beside the
// history folder, "<folder name>-unfinished.json", so that a start reads
// those few entries instead of every one: a name goes into the list before
// an unfinished entry is written, and out after a finished one is written
// or the entry is deleted, so the list always holds every unfinished entry
// on disk, and perhaps a few more.
#include <filesystem>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace history {

std::filesystem::path unfinished_path(const std::filesystem::path& folder);

// Whether the entry is one a crash left unfinished: "in_progress" or
// "video_pending" the boolean true.
bool is_unfinished(const nlohmann::json& entry);

// Around every write of an entry file, and after its removal. The caller
// holds history::lock().
void note_saving(const std::filesystem::path& file, const nlohmann::json& entry);
void note_saved(const std::filesystem::path& file, const nlohmann::json& entry);
void note_removed(const std::filesystem::path& file);

// The entries of the history folder that the program's last run left
// unfinished, read afresh, newest "created_at" first (entries without a
// valid time last): those the list names, each confirmed. A folder without
// the list (kept from before it existed, or the list lost) is read whole
// once, without the history lock, and the list is written from it. Entries
// this run has written or removed are not among them: their state is its
// own. Names the list holds for nothing unfinished leave it.
// `accounts_for`, when given, says whether the entries the list led to cover
// what else shows a recording cut off (its files): when not, the list is not
// trusted, the folder is read whole and the list written from it.
using UnfinishedCheck = std::function<bool(const std::vector<nlohmann::json>&)>;
std::vector<nlohmann::json> unfinished_entries(const UnfinishedCheck& accounts_for = {});

// For tests: forgets what this run knows of the list, as the next start of
// the program does.
void forget_unfinished_list();

}  // namespace history
