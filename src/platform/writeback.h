#pragma once
#include <cstdint>

namespace platform {

// Asks the kernel to start writing a just-written range of a file to the disk
// without waiting for it, so a later flush of a large file has little left to
// do. Best effort: errors surface at the flush.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace platform
