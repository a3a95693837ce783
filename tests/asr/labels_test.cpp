/*
 * Checks what is derived from a model id, its supported languages and its display label, and how
 * the configured language and model reach the engine loader. The first two are tables of ids
 * against expected answers. The last writes a config file into a temporary data folder, passes in
 * a loader that records its arguments and returns a stub or an error, and then inspects the slot
 * that was filled. No real model is loaded.
 */
#include "asr/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_env.h"

namespace {

// Ids are matched without regard to case but language codes are not: RU is refused where ru is
// accepted. Whisper takes any code in these rows, even xx. A gigaam id without a version takes ru
// and refuses en, and a v2 id takes en but not ru.
TEST(ModelLanguages, FollowTheFamilyInTheId) {
    struct Row {
        const char* id;
        const char* language;
        bool supported;
    };
    const std::vector<Row> rows = {
            {"onnx-community/whisper-base", "xx", true},
            {"owner/Whisper-Base", "auto", true},
            {"whisper-large-v3-turbo", "", true},
            {"tolvik-ml/gigaam-v4-rnnt-onnx", "ru", true},
            {"tolvik-ml/gigaam-v4-rnnt-onnx", "en", true},
            {"tolvik-ml/gigaam-v4-rnnt-onnx", "RU", false},
            {"dovrast/gigaam-v3-onnx", "auto", false},
            {"dovrast/gigaam-v3-onnx", "de", false},
            {"owner/GigaAM-V3", "en", true},  // the id is lower-cased, V3 counts
            {"owner/gigaam-rnnt", "ru", true},
            {"owner/gigaam-rnnt", "en", false},
            {"owner/parakeet-tdt-0.6b-v2", "en", true},
            {"owner/parakeet-tdt-0.6b-v2", "ru", false},
            {"owner/parakeet-tdt-0.6b-V2", "ru", false},
            {"owner/other-v2", "en", true},
            {"dovrast/parakeet-tdt-0.6b-v3-onnx", "ru", true},
            {"dovrast/parakeet-tdt-0.6b-v3-onnx", "auto", true},
            {"some/model", "", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(asr::model_supports_language(row.id, row.language), row.supported) << row.id << " / " << row.language;
    }
}

// Unlike the language check, labels respect case, so owner/GigaAM-v4 comes back as it is. An id
// that matches nothing is its own label, including the empty one. Gigaam and parakeet ids without
// a version get the v3 label, and turbo has to win over plain whisper, since such an id contains
// both.
TEST(ModelLabels, AreFixedNamesMatchedCaseSensitively) {
    struct Row {
        const char* id;
        const char* label;
    };
    const std::vector<Row> rows = {
            {"tolvik-ml/gigaam-v4-rnnt-onnx", "GigaAM v4"},
            {"dovrast/gigaam-v3-onnx", "GigaAM v3"},
            {"owner/gigaam-rnnt", "GigaAM v3"},
            {"owner/GigaAM-v4", "owner/GigaAM-v4"},
            {"owner/parakeet-tdt-0.6b-v2", "Parakeet v2"},
            {"dovrast/parakeet-tdt-0.6b-v3-onnx", "Parakeet v3"},
            {"owner/parakeet-rnnt-1.1b", "Parakeet v3"},
            {"onnx-community/whisper-large-v3-turbo", "Whisper turbo"},
            {"whisper-base", "Whisper"},
            {"owner/Whisper-Base", "owner/Whisper-Base"},
            {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(asr::model_label(row.id), row.label) << row.id;
}

// Exists only so that a successful load has a non-null engine to put into the slot; it reports
// success with no words.
class StubEngine : public asr::Engine {
public:
    lib::Result<std::vector<asr::Word>> transcribe_with_progress(std::span<const float>,
                                                                 const asr::ProgressFn&) override {
        return std::vector<asr::Word>{};
    }
};

struct Call {
    std::string model_id;
    std::string language;
    bool use_gpu = false;
};

class ResolveLanguage : public testsupport::TempEnvTest {
protected:
    void write_config(const std::string& json) { testsupport::write_text(env.data_dir() / "config.json", json); }

    // The list is captured by reference and must outlive the returned loader, while the failure
    // text is copied into it. The call is recorded before the failure is returned, so failed loads
    // are counted too.
    asr::EngineLoader loader(std::vector<Call>& calls, std::optional<std::string> failure = std::nullopt) {
        return [&calls, failure](const std::string& id, const std::string& language,
                                 bool gpu) -> lib::Result<asr::EnginePtr> {
            calls.push_back({id, language, gpu});
            if (failure) return lib::fail(*failure);
            return asr::EnginePtr(std::make_unique<StubEngine>());
        };
    }
};

TEST_F(ResolveLanguage, LoadsTheCurrentModelWithTheConfiguredLanguage) {
    struct Row {
        const char* config;  // nullptr: no file
        const char* language;
    };
    // A missing file, broken JSON, a number and a null all fall back to auto. An empty string is a
    // valid setting and is passed on unchanged.
    const std::vector<Row> rows = {
            {nullptr, "auto"},
            {R"({"language": "en", "model": {"asr_model": "owner/whisper-x"}})", "en"},
            {R"({"language": ""})", ""},
            {R"({"language": 5})", "auto"},
            {R"({"language": null})", "auto"},
            {"not json", "auto"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.config ? row.config : "no file");
        // The rows share one data folder, so the previous row's config has to go first, or a row
        // without a file would read it. Removing a file that does not exist is no error.
        std::filesystem::remove(env.data_dir() / "config.json");
        if (row.config) write_config(row.config);
        std::vector<Call> calls;
        asr::AsrSlot slot;
        asr::resolve_language(slot, true, loader(calls));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].language, row.language);
        EXPECT_TRUE(calls[0].use_gpu);
        // Only the second row names a model; the others must end up with the default id.
        const std::string model = std::string(row.config ? row.config : "").find("whisper-x") != std::string::npos
                                          ? "owner/whisper-x"
                                          : "tolvik-ml/gigaam-v4-rnnt-onnx";
        EXPECT_EQ(calls[0].model_id, model);
        EXPECT_TRUE(slot.loaded);
        EXPECT_EQ(slot.model_id, model);
        EXPECT_EQ(slot.language, row.language);
        EXPECT_NE(slot.engine, nullptr);
        EXPECT_TRUE(slot.use_gpu);
        EXPECT_FALSE(slot.calibration_pending);
        EXPECT_EQ(slot.error, "");
    }
}

// The same slot goes through a successful load and then a failing one, which shows that the
// working engine is dropped rather than kept beside the error.
TEST_F(ResolveLanguage, AFailedLoadReplacesTheRecordWithTheError) {
    write_config(R"({"language": "ru"})");
    std::vector<Call> calls;
    asr::AsrSlot slot;
    asr::resolve_language(slot, false, loader(calls));
    ASSERT_TRUE(slot.loaded);
    // A load leaves this flag false, so it is raised by hand; otherwise the check below would pass
    // without any reset.
    slot.calibration_pending = true;

    asr::resolve_language(slot, false, loader(calls, "GigaAM-модель не скачана — скачай её в настройках"));
    EXPECT_FALSE(slot.loaded);
    EXPECT_EQ(slot.error, "GigaAM-модель не скачана — скачай её в настройках");
    EXPECT_EQ(slot.engine, nullptr);
    EXPECT_FALSE(slot.calibration_pending);
    // The second call reached the loader although the slot was already loaded with the same model
    // and language, so a filled slot does not prevent a new load.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].use_gpu);
}

}  // namespace
