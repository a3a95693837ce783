/*
 * Turns the settings into the model, language and device for a recogniser. from_config loads the
 * settings and the current model id and hands them to from_settings, which settles the device in
 * order: an explicit "cpu" or "gpu", then the model's calibration record, then the GPU. When the
 * GPU is chosen, a record may also set asr::gpu_device_index, which the whole process shares.
 */
#include "live_asr/choice.h"

#include <cstdint>
#include <limits>

#include "asr/ort.h"
#include "config/config.h"
#include "models/catalog.h"

namespace live_asr {
namespace {

using nlohmann::json;

// The result points into settings, so it holds only while they live unchanged; null when a level
// on the way is missing.
const json* calibration_record(const json& settings, const std::string& model) {
    const auto model_it = settings.find("model");
    if (model_it == settings.end() || !model_it->is_object()) return nullptr;
    const auto records = model_it->find("auto_benchmarks");
    if (records == model_it->end() || !records->is_object()) return nullptr;
    const auto record = records->find(model);
    return record == records->end() ? nullptr : &*record;
}

// Only a whole number 0..2147483647 names an adapter; 1.0 does not.
void apply_adapter(const json& record) {
    if (!record.is_object()) return;
    const auto id = record.find("gpu_device_id");
    if (id == record.end() || !id->is_number_integer()) return;
    if (id->is_number_unsigned()) {
        const auto v = id->get<std::uint64_t>();
        // 3000000000, say, is above the limit and leaves the stored index as it was.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            asr::gpu_device_index.store(static_cast<std::int32_t>(v));
        return;
    }
    const auto v = id->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::int32_t>::max())
        asr::gpu_device_index.store(static_cast<std::int32_t>(v));
}

}  // namespace

AsrChoice AsrChoice::from_settings(const json& settings, const std::string& model) {
    AsrChoice choice{model, "auto", true};
    if (!settings.is_object()) return choice;
    if (const auto lang = settings.find("language"); lang != settings.end() && lang->is_string())
        choice.language = lang->get<std::string>();
    std::string mode = "auto";
    if (const auto* device = config::find(settings, "model.device"); device && device->is_string()) {
        const auto text = device->get<std::string>();
        // Any other text, such as "GPU", counts as "auto".
        if (text == "cpu" || text == "gpu") mode = text;
    }
    if (mode == "cpu") {
        choice.use_gpu = false;
        return choice;
    }
    const json* record = calibration_record(settings, model);
    // An explicit "gpu" wins over a record whose choice is "cpu"; the record then only supplies
    // the adapter.
    if (mode == "gpu") {
        if (record) apply_adapter(*record);
        return choice;
    }
    if (!record || !record->is_object()) return choice;
    const auto said = record->find("choice");
    if (said != record->end() && said->is_string() && said->get<std::string>() == "cpu") {
        choice.use_gpu = false;
        return choice;
    }
    apply_adapter(*record);
    return choice;
}

AsrChoice AsrChoice::from_config() {
    const auto settings = config::load();
    return from_settings(settings, models::current_asr_model());
}

}  // namespace live_asr
