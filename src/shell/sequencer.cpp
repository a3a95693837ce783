/*
 * Holds a call back until the lower numbers of its page load have come: submit collects what may
 * run under the lock, then runs it in order.
 */
#include "shell/sequencer.h"

#include <vector>

namespace shell {

void Sequencer::submit(std::uint64_t page, const std::string& load, std::uint64_t seq, Task task) {
    std::vector<Task> ready;
    {
        std::lock_guard lock(lock_);
        auto& order = pages_[{page, load}];
        if (seq < order.next) {
            ready.push_back(std::move(task));
        } else if (seq > order.next) {
            order.held.emplace(seq, std::move(task));
        } else {
            ready.push_back(std::move(task));
            ++order.next;
            // With 2 and 3 held, the arrival of 1 releases all three and next becomes 4.
            for (auto it = order.held.begin(); it != order.held.end() && it->first == order.next;
                 it = order.held.erase(it)) {
                ready.push_back(std::move(it->second));
                ++order.next;
            }
        }
    }
    // The lock is released by now, so a task may call back into the sequencer.
    for (auto& t : ready) t();
}

void Sequencer::forget(std::uint64_t page) {
    std::lock_guard lock(lock_);
    pages_.erase(pages_.lower_bound({page, std::string()}), pages_.lower_bound({page + 1, std::string()}));
}

std::size_t Sequencer::waiting(std::uint64_t page, const std::string& load) const {
    std::lock_guard lock(lock_);
    const auto it = pages_.find({page, load});
    return it == pages_.end() ? 0 : it->second.held.size();
}

}  // namespace shell
