#pragma once
// Hints to the kernel about large buffers.
#include <cstddef>

namespace platform {

// Asks for the whole pages inside [data, data + bytes) to be backed by huge
// pages where the system allows it: a buffer of hundreds of megabytes filled
// once then takes hundreds instead of tens of thousands of page faults.
// A hint only; nothing happens where it is refused.
void prefer_huge_pages(void* data, std::size_t bytes);

}  // namespace platform
