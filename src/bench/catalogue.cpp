/*
 * Assembles the model list in two passes. The first gathers pairs of id and label from the fixed
 * table, then the user's ids, then the current model, letting an id in only once. The second drops
 * the retired entry where it has no use and adds size, vendor, presence and the active mark. The
 * overload without arguments feeds the first one from the saved settings, and catalogue_json
 * shapes the result for output.
 */
#include "bench/catalogue.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "lib/text.h"
#include "models/catalog.h"

namespace bench {
namespace {

// Must match an id in kFixed exactly. The entry is shown only while it is the current model or is
// installed.
constexpr const char* kRetiredRow = "dovrast/gigaam-v3-onnx";

const std::pair<const char*, const char*> kFixed[] = {
        {"dovrast/parakeet-tdt-0.6b-v3-onnx",
         "Parakeet TDT 0.6b v3 — самая быстрая на видеокарте. Русский и ещё 24 языка, текст без знаков препинания"},
        {"tolvik-ml/gigaam-v4-rnnt-onnx",
         "GigaAM v4 — лучшее качество для русского и английского: ошибок на четверть меньше, чем у v3. Со знаками "
         "препинания и заглавными"},
        {"dovrast/gigaam-v3-onnx",
         "GigaAM v3 — прежняя модель Сбера для русского и английского. Со знаками препинания и заглавными"},
        {"whisper-large-v3-turbo", "Whisper large-v3-turbo — 99 языков, со знаками препинания. Медленнее остальных"},
        {"whisper-base", "Whisper base — лёгкая и быстрая, качество ниже. Для слабых компьютеров"},
};

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A GigaAM v4 transducer id. Lower-cased for ASCII only: no other character
// lower-cases into these words.
std::pair<std::uint32_t, const char*> size_and_vendor(const std::string& id) {
    // The first match wins, so the narrow test has to precede the "gigaam" one, which would give a
    // matching id 225 instead of 276. The last test ignores ASCII case and returns size 0, as does
    // an id that matches nothing.
    if (models::is_gigaam_rnnt(id)) return {276, "sber"};
    if (has(id, "gigaam")) return {225, "sber"};
    if (has(id, "parakeet")) return {600, "nvidia"};
    if (has(id, "large-v3-turbo")) return {1400, "openai"};
    if (has(id, "whisper-base")) return {145, "openai"};
    if (has(text::lower_ascii(id), "whisper")) return {0, "openai"};
    return {0, ""};
}

}  // namespace

std::vector<ModelRow> model_catalogue(const nlohmann::json& config, const std::string& current_model,
                                      const std::function<bool(const std::string& model_id)>& is_installed) {
    std::vector<std::pair<std::string, std::string>> rows;
    // Captures `rows` by reference and so sees entries added meanwhile: an id written twice in the
    // settings appears once, and a user's "whisper-base" keeps the fixed label.
    auto listed = [&rows](const std::string& id) {
        return std::any_of(rows.begin(), rows.end(), [&id](const auto& row) { return row.first == id; });
    };
    for (const auto& [id, label] : kFixed) rows.emplace_back(id, label);

    if (const auto* custom = config::find(config, "model.custom_models"); custom && custom->is_array()) {
        for (const auto& element : *custom) {
            if (!element.is_string()) continue;
            const auto id = element.get<std::string>();
            if (!listed(id)) rows.emplace_back(id, id + " (своя)");
        }
    }
    // Gives the current model a row even when no list names it. As ids are unique and the filter
    // below spares the current model, exactly one row ends up active.
    if (!listed(current_model)) rows.emplace_back(current_model, current_model + " (своя)");

    std::vector<ModelRow> out;
    for (auto& [id, label] : rows) {
        // This also hides the retired id when the user has listed it, since it was already taken
        // from the fixed table.
        if (id == kRetiredRow && current_model != kRetiredRow && !is_installed(id)) continue;
        const auto [size, vendor] = size_and_vendor(id);
        ModelRow row;
        row.repo = id;
        row.label = std::move(label);
        row.vendor = vendor;
        row.size_mb = size;
        row.downloaded = is_installed(id);
        row.active = id == current_model;
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<ModelRow> model_catalogue() {
    return model_catalogue(config::load(), models::current_asr_model(), models::is_asr_model_installed);
}

nlohmann::ordered_json catalogue_json(const std::vector<ModelRow>& rows) {
    // ordered_json keeps the keys in the order they are set below; plain nlohmann::json would sort
    // them by name.
    auto out = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
        nlohmann::ordered_json item;
        item["repo"] = row.repo;
        item["label"] = row.label;
        item["downloaded"] = row.downloaded;
        item["active"] = row.active;
        item["size_mb"] = row.size_mb;
        item["vendor"] = row.vendor;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace bench
