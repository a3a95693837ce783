#pragma once
// The keys of the entry files a rebuild reads aside, found before their
// rows: a deletion meanwhile needs the keys of every one of them, and a key
// costs a file's read where a row costs its parse too. The rebuild's
// threads and those of a deletion share the work, a file at a time.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace history {

// Every text a member named "key" holds in an entry's bytes, at any depth:
// the entry's own key among them, whichever of several it takes. Found in
// the bytes as they are, without a parse; nothing when an escape could spell
// the name too.
std::optional<std::vector<std::string>> key_texts(std::string_view bytes);

class KeyScan {
public:
    KeyScan(const std::filesystem::path& folder, std::vector<std::string> names);
    ~KeyScan();
    KeyScan(const KeyScan&) = delete;
    KeyScan& operator=(const KeyScan&) = delete;

    // Reads files until none is left to take.
    void work();
    // Works on up to `threads` threads, this one among them, then waits
    // until every file is read.
    void finish(unsigned threads);
    // The names the scan reads, in its order.
    const std::vector<std::string>& names() const { return names_; }
    // After finish: the keys the file of names()[i] may have; none when it
    // could not be read.
    const std::vector<std::string>* keys_at(std::size_t i) const { return keys_[i] ? &*keys_[i] : nullptr; }

private:
    int dir_fd_ = -1;
    std::vector<std::string> names_;
    std::vector<std::optional<std::vector<std::string>>> keys_;
    std::atomic<std::size_t> next_{0};
    std::mutex lock_;
    std::condition_variable all_read_;
    std::size_t read_ = 0;  // under lock_
};

}  // namespace history
