/*
 * Passes the range to sync_file_range and drops its result; length 0 reaches to the file's end.
 */
#include "platform/writeback.h"

#include <fcntl.h>

namespace platform {

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace platform
