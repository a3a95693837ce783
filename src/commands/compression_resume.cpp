/*
 * Merges two lists of unfinished compressions into the journal on disk. It reads the journal, adds
 * the entries it lacks and writes the result back.
 */
#include "commands/compression_resume.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "logs/log.h"

namespace commands {

void compression_resume(std::vector<compress::Entry> journal, std::vector<compress::Entry> found) {
    const auto path = compress::journal_path();
    // Held from the read to the write; otherwise an entry written by another holder in between
    // would be overwritten.
    std::lock_guard lock(compress::journal_lock());
    // Compressions started since the take-over may have written the journal.
    auto merged = compress::journal_read(path);
    // Entries match by source alone, and the first one wins. With A on disk, A and B in the
    // journal list and B and C found, the result is A, B, C.
    const auto keep = [&merged](compress::Entry& e) {
        const bool known = std::any_of(merged.begin(), merged.end(),
                                       [&e](const compress::Entry& m) { return m.src == e.src; });
        if (!known) merged.push_back(std::move(e));
    };
    std::for_each(journal.begin(), journal.end(), keep);
    std::for_each(found.begin(), found.end(), keep);
    compress::journal_write(path, merged);
    // Moving entries out does not shrink the lists, so these are the input counts, duplicates
    // included.
    logs::info("сжатия к продолжению: " + std::to_string(journal.size()) + " из журнала, " +
               std::to_string(found.size()) + " найдено в папке слежки — оставлены в журнале до очереди заданий");
}

}  // namespace commands
