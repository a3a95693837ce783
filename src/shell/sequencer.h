#pragma once
// Keeps the calls of each page in the order the page sent them: the bridge
// numbers its calls, and a call whose predecessors have not arrived yet waits
// for them. Sync commands therefore run in send order even when the transport
// delivers requests out of order.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace shell {

class Sequencer {
public:
    using Task = std::function<void()>;

    // Runs `task` now when `seq` is the next number of this page load (then any
    // waiting successors), keeps it otherwise. A number already passed runs at
    // once. `load` is the bridge's own token for one load of the document, so a
    // reload starts counting afresh. Called from one thread: tasks run on it.
    void submit(std::uint64_t page, const std::string& load, std::uint64_t seq, Task task);
    // Forgets every load of the page.
    void forget(std::uint64_t page);
    // Calls still waiting for a predecessor (tests).
    std::size_t waiting(std::uint64_t page, const std::string& load) const;

private:
    struct PageOrder {
        std::uint64_t next = 0;
        std::map<std::uint64_t, Task> held;
    };
    mutable std::mutex lock_;
    std::map<std::pair<std::uint64_t, std::string>, PageOrder> pages_;
};

}  // namespace shell
