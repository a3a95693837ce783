#include "llm_run/utterances.h"

#include <cstdint>

namespace llm_run {

lib::Result<std::vector<history::Utterance>> parse_utterances(const nlohmann::json& value) {
    if (!value.is_array()) return lib::fail("реплики не списком");
    std::vector<history::Utterance> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_object()) return lib::fail("реплика не объект");
        const auto start = item.find("start"), end = item.find("end"), text = item.find("text");
        if (start == item.end() || !start->is_number() || end == item.end() || !end->is_number() ||
            text == item.end() || !text->is_string())
            return lib::fail("у реплики нет времени или текста");
        history::Utterance u{start->get<double>(), end->get<double>(), text->get<std::string>(), std::nullopt};
        if (const auto speaker = item.find("speaker"); speaker != item.end() && !speaker->is_null()) {
            if (!speaker->is_number_unsigned() || speaker->get<std::uint64_t>() > UINT32_MAX)
                return lib::fail("неверный номер спикера");
            u.speaker = static_cast<std::uint32_t>(speaker->get<std::uint64_t>());
        }
        out.push_back(std::move(u));
    }
    return out;
}

}  // namespace llm_run
