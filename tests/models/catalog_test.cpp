#include "models/catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_env.h"

namespace {

using testsupport::TempEnvTest;

class ModelsCatalog : public TempEnvTest {};

TEST_F(ModelsCatalog, CurrentAsrModelTakesOnlyANonEmptyChosenId) {
    struct Case {
        const char* settings;
        const char* expected;
    };
    const Case cases[] = {
        {"{}", "tolvik-ml/gigaam-v4-rnnt-onnx"},
        {R"({"model":{"asr_model":""}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
        {R"({"model":{"asr_model":7}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
        {R"({"model":{"asr_model":null}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
        {R"({"model":{"asr_model":"nemo-parakeet-tdt-0.6b-v3"}})", "tolvik-ml/gigaam-v4-rnnt-onnx"},
        {R"({"model":{"asr_model":"someone/unknown-model"}})", "someone/unknown-model"},
        {R"({"model":{"asr_model":"onnx-community/whisper-base"}})", "onnx-community/whisper-base"},
    };
    for (const auto& c : cases) {
        testsupport::write_text(env.data_dir() / "config.json", c.settings);
        EXPECT_EQ(models::current_asr_model(), c.expected) << c.settings;
    }
}

}  // namespace
