#pragma once
// What the folder watch has handled, kept in the data folder across runs so
// that files added while the program was closed can be told apart: the folder
// and the arrival time of the newest file handled in it.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace watch {

struct Seen {
    std::filesystem::path folder;
    std::int64_t newest_ns = 0;
};

std::filesystem::path seen_path();

// Nothing when no record was written yet or it cannot be read.
std::optional<Seen> read_seen();

// Writes the record; a failure is logged (the next start may queue again).
void remember(const Seen& seen);

}  // namespace watch
