#pragma once
// A heavy user's history (support/long_history.h) with its index files in
// each state a start of the program can find them in.
#include <filesystem>

namespace testsupport {

// What a start finds of the history's index files beside the entries.
enum class IndexAtStart {
    Present,    // the files a run wrote once it had read every entry, nothing noted since
    Trusted,    // as a later look left them: the folder's time is the one they noted last
    Untrusted,  // noted, but an entry was added after
    Missing,    // the rows file gone, so every entry file is read again
};

// A history of `count` entries in the data folder under `data_home` (what
// XDG_DATA_HOME names), with its index files as the program's own history
// code writes them once it has read every entry and seen the folder stand
// still.
class LongHistory {
public:
    // One made before.
    LongHistory(const std::filesystem::path& data_home, int count);
    // Makes it.
    static LongHistory make(const std::filesystem::path& data_home, int count);

    int count() const { return count_; }

    // The same history in the data folder `data` (the program's "Velmora"
    // folder) as a start finds it in `state`: the entry files linked to
    // those made here (the program replaces a file it changes, never writes
    // into it), the index files copied with their times. Under Untrusted the
    // entry added is entry `count`.
    void place(const std::filesystem::path& data, IndexAtStart state) const;

private:
    std::filesystem::path data_;
    int count_;
};

}  // namespace testsupport
