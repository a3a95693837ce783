#pragma once
// Tells what changed in one folder since the last look, without listing it:
// the names of entries created, written, touched, removed or renamed.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/result.h"

namespace platform {

struct DirChanges {
    bool unknown = false;            // anything may have changed (the folder itself, lost events)
    std::vector<std::string> names;  // raw names, each once
};

class DirWatch {
public:
    static lib::Result<DirWatch, std::error_code> open(const std::filesystem::path& dir);
    DirWatch(DirWatch&& other) noexcept;
    DirWatch& operator=(DirWatch&& other) noexcept;
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;
    ~DirWatch();

    // The changes since open or the last take; never waits. Once unknown, the
    // watch stays unknown: open a new one.
    DirChanges take();
    // Whether nothing happened since open or the last take (false once
    // unknown); never waits and takes nothing.
    bool quiet() const;

private:
    explicit DirWatch(int fd) : fd_(fd) {}
    int fd_ = -1;
    bool lost_ = false;
};

}  // namespace platform
