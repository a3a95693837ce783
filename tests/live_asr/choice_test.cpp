// The live engine's model, language and device from the settings, and the
// DirectML adapter a calibration record sets.
#include <gtest/gtest.h>

#include "asr/ort.h"
#include "live_asr/choice.h"

namespace {

using nlohmann::json;

// Files the record under "m", the model name the test asks for. The record may be any JSON value,
// so a row can pass a plain string in its place.
json with_device(const std::string& device, json record) {
    json s = {{"model", {{"device", device}, {"auto_benchmarks", {{"m", std::move(record)}}}}}};
    return s;
}

TEST(AsrChoice, TableOfCases) {
    // Device "cpu" overrides the record, "gpu" ignores its choice but takes its adapter, and
    // "auto" follows both. An adapter has to be a non-negative integer that fits: 2.0 and -1 are
    // passed over, and so is 4294967296, which cut to 32 bits would turn into adapter 0.
    const struct {
        json settings;
        std::string language;
        bool use_gpu;
        int adapter;  // -1: untouched
    } cases[] = {
            {json::object(), "auto", true, -1},
            {json::array(), "auto", true, -1},
            {{{"language", ""}}, "", true, -1},
            {{{"language", 5}}, "auto", true, -1},
            {{{"language", "ru"}, {"model", {{"device", "cpu"}}}}, "ru", false, -1},
            {{{"model", {{"device", "CPU"}}}}, "auto", true, -1},
            {{{"model", {{"device", "dml"}}}}, "auto", true, -1},
            {with_device("gpu", {{"choice", "cpu"}, {"gpu_device_id", 1}}), "auto", true, 1},
            {with_device("auto", {{"choice", "cpu"}, {"gpu_device_id", 1}}), "auto", false, -1},
            {with_device("auto", {{"choice", "gpu"}, {"gpu_device_id", 2}}), "auto", true, 2},
            {with_device("auto", {{"choice", "gpu"}, {"gpu_device_id", 2.0}}), "auto", true, -1},
            {with_device("auto", {{"choice", "gpu"}, {"gpu_device_id", -1}}), "auto", true, -1},
            {with_device("auto", {{"choice", "gpu"}, {"gpu_device_id", 4294967296LL}}), "auto", true, -1},
            {with_device("auto", "not a record"), "auto", true, -1},
            {with_device("cpu", {{"choice", "gpu"}, {"gpu_device_id", 3}}), "auto", false, -1},
            {{{"model", {{"device", "auto"}, {"auto_benchmarks", {{"other", {{"choice", "cpu"}}}}}}}},
             "auto",
             true,
             -1},
    };
    for (const auto& c : cases) {
        // No row sets 77, so finding it afterwards proves the index was left alone. It is stored
        // again on each pass because an earlier row may have written its own adapter.
        asr::gpu_device_index.store(77);
        const auto choice = live_asr::AsrChoice::from_settings(c.settings, "m");
        EXPECT_EQ(choice.model, "m");
        EXPECT_EQ(choice.language, c.language) << c.settings;
        EXPECT_EQ(choice.use_gpu, c.use_gpu) << c.settings;
        EXPECT_EQ(asr::gpu_device_index.load(), c.adapter < 0 ? 77 : c.adapter) << c.settings;
    }
    // The index is global to the process, so 77 would otherwise stay behind for later tests.
    asr::gpu_device_index.store(0);
}

}  // namespace
