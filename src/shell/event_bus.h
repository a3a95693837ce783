#pragma once
// Who listens to which event: page loads with the listener ids their bridge
// gave. Routing an event yields one message per listening page.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

class EventBus {
public:
    struct Delivery {
        std::uint64_t page;
        nlohmann::json message;  // {kind: "event", event, payload, ids}
    };

    void listen(std::uint64_t page, const std::string& label, const std::string& event, std::uint64_t id);
    void unlisten(std::uint64_t page, const std::string& event, std::uint64_t id);
    void forget(std::uint64_t page);

    // An empty label is a broadcast; otherwise only pages of windows with that label.
    std::vector<Delivery> route(std::string_view label, std::string_view event, const nlohmann::json& payload) const;

    // Event names pages may listen to: letters, digits, "-", "/", ":", "_".
    static bool valid_name(std::string_view event);

private:
    struct PageListeners {
        std::string label;
        std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event;
    };
    mutable std::mutex lock_;
    std::map<std::uint64_t, PageListeners> pages_;
};

}  // namespace shell
