#pragma once
// Keeps the calls of each page in the order the page sent them: the bridge
// numbers its calls, and a call whose predecessors have not arrived yet waits
// for them. Sync commands therefore run in send order even when the transport
// delivers requests out of order.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace shell {

class Sequencer {
public:
    using Task = std::function<void()>;

    // Runs `task` now when `seq` is the page's next number (then any waiting
    // successors), keeps it otherwise. A number already passed runs at once.
    // Called from one thread: tasks run on the calling thread.
    void submit(std::uint64_t page, std::uint64_t seq, Task task);
    void forget(std::uint64_t page);
    // Calls still waiting for a predecessor (tests).
    std::size_t waiting(std::uint64_t page) const;

private:
    struct PageOrder {
        std::uint64_t next = 0;
        std::map<std::uint64_t, Task> held;
    };
    mutable std::mutex lock_;
    std::map<std::uint64_t, PageOrder> pages_;
};

}  // namespace shell
