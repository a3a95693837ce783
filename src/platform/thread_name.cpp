#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Static TLS in the executable: readable from a signal handler.
thread_local char t_thread_name[64] = {};

}  // namespace

void set_thread_name(std::string_view name) {
    const std::size_t n = std::min(name.size(), sizeof(t_thread_name) - 1);
    std::memcpy(t_thread_name, name.data(), n);
    t_thread_name[n] = '\0';
    char kernel_name[16] = {};
    std::memcpy(kernel_name, name.data(), std::min<std::size_t>(name.size(), 15));
    ::pthread_setname_np(::pthread_self(), kernel_name);
}

const char* thread_name() noexcept { return t_thread_name; }

}  // namespace platform
