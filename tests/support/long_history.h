#pragma once
// A heavy user's history as the program itself writes it: entries of real
// size (12 KB files of spoken Russian text, as a quarter-hour call leaves
// them, in the program's own form), for the history bench and the start
// roads alike.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

// The creation time of entry 0; entry n was made n seconds later.
constexpr std::uint64_t kFirstEntrySecond = 1700000000;
// Spoken in one entry of a history, and in the last line of each.
constexpr const char* kRareWord = "квазар";
constexpr const char* kCommonWord = "созвонимся";

// The recording entry `n` transcribes.
std::string entry_source(int n);
// The name of entry `n`'s file in the history folder.
std::string entry_file(int n);
// The title entry `n` shows in the history.
std::string entry_title(int n);

// Entry `n` of a history of `count`: lines until its file holds 12 KB, about
// 7 KB of it Russian text; the rare word is spoken in entry count/3 alone,
// the common word in each.
nlohmann::json long_history_entry(int n, int count);

// Writes entry `n` of a history of `count` into `dir` in the program's own
// form (compact, keys in order), plainly: synced writes of 50,000 files would
// take longer than what they are made for.
void write_long_history_entry(const std::filesystem::path& dir, int n, int count);

// Writes entries 0 … count-1 into `dir` (made when missing), on every
// processor.
void write_long_history(const std::filesystem::path& dir, int count);

}  // namespace testsupport
