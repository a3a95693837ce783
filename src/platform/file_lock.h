#pragma once
// A lock a process holds on a file for as long as it works on what the file
// stands for. The kernel drops it when the holder dies, however it dies, and
// a second open of the file (in this process or another) cannot take it.
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/result.h"

namespace platform {

class FileLock {
public:
    FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Removes the file while still holding it, then lets the lock go.
    ~FileLock();

    // Replaces what the locked file holds with `text`, for whoever finds the
    // file after the holder died.
    lib::Status write_note(std::string_view text);

private:
    void release();
    int fd_;
    std::filesystem::path path_;
};

// Creates `path` when it is missing and locks it without waiting; nothing
// when someone else holds it.
lib::Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// Whether a live process holds the lock file at `path`, looked at without
// creating or removing it: false when it is free, an error when it is no
// plain file or cannot be opened. The look takes the lock for an instant, as
// a shared one, so a holder taking it just then would find it taken.
lib::Result<bool> lock_file_held(const std::filesystem::path& path);

}  // namespace platform
