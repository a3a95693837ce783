#include "lib/json_in.h"

#include <stdexcept>
#include <string>

namespace lib {

lib::Result<nlohmann::json> parse_json(std::string_view text, const JsonEventCheck& check) {
    using Event = nlohmann::json::parse_event_t;
    const auto guard = [&check](int depth, Event event, nlohmann::json& parsed) {
        if ((event == Event::object_start || event == Event::array_start) && depth >= kJsonMaxDepth)
            throw std::length_error("вложенность JSON глубже " + std::to_string(kJsonMaxDepth) + " уровней");
        if (check) check(event, parsed);
        return true;
    };
    try {
        return nlohmann::json::parse(text, guard);
    } catch (const std::exception& e) {
        return lib::fail(std::string(e.what()));
    }
}

}  // namespace lib
