/*
 * Checks how the list of models is put together: fixed rows first, then the ids from the
 * custom_models setting, then the current model if it is not there yet, with no id twice. Two
 * tests hand model_catalogue a configuration, a current id and a function that says what is
 * installed, so they need no files. Another calls it without arguments, which reads the settings
 * of a temporary data folder. The rows then go through catalogue_json, whose key order is checked
 * as text.
 */
#include "bench/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace {

using nlohmann::json;

// The fixed rows when the retired v3 model is neither installed nor current.
const std::vector<std::string> kFixedWithoutV3 = {"dovrast/parakeet-tdt-0.6b-v3-onnx", "tolvik-ml/gigaam-v4-rnnt-onnx",
                                                  "whisper-large-v3-turbo", "whisper-base"};

// Reduces rows to their ids, so one comparison covers order, omissions and duplicates.
std::vector<std::string> repos(const std::vector<bench::ModelRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.repo);
    return out;
}

TEST(ModelCatalogue, ListsFixedCustomAndCurrentModelsOnce) {
    struct Row {
        const char* what;
        json config;
        std::string current;
        std::set<std::string> installed;
        std::vector<std::string> expected;
    };
    // Takes the base list by value, so the shared constant stays as it is.
    auto with = [](std::vector<std::string> base, std::vector<std::string> extra) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    };
    // The retired model returns to its own place, third, and is not added at the end.
    const std::vector<std::string> with_v3 = {"dovrast/parakeet-tdt-0.6b-v3-onnx", "tolvik-ml/gigaam-v4-rnnt-onnx",
                                              "dovrast/gigaam-v3-onnx", "whisper-large-v3-turbo", "whisper-base"};
    // Being installed or being current brings the retired row back; naming it among the custom ids
    // does not. In the list with duplicates "whisper-base" is already a fixed row, 5 and the
    // object are not strings and the second "me/a" is a repeat, which leaves "me/a" and "me/b".
    const std::vector<Row> rows = {
            {"nothing configured", json::object(), "tolvik-ml/gigaam-v4-rnnt-onnx", {}, kFixedWithoutV3},
            {"retired row installed",
             json::object(),
             "tolvik-ml/gigaam-v4-rnnt-onnx",
             {"dovrast/gigaam-v3-onnx"},
             with_v3},
            {"retired row current", json::object(), "dovrast/gigaam-v3-onnx", {}, with_v3},
            {"custom ids, duplicates and non-strings",
             {{"model", {{"custom_models", {"whisper-base", "me/a", 5, {{"x", 1}}, "me/a", "me/b"}}}}},
             "tolvik-ml/gigaam-v4-rnnt-onnx",
             {},
             with(kFixedWithoutV3, {"me/a", "me/b"})},
            {"custom_models not an array",
             {{"model", {{"custom_models", "me/a"}}}},
             "whisper-base",
             {},
             kFixedWithoutV3},
            {"current model chosen by hand",
             {{"model", {{"custom_models", {"me/a"}}}}},
             "me/hand",
             {},
             with(kFixedWithoutV3, {"me/a", "me/hand"})},
            {"current model among the custom ids",
             {{"model", {{"custom_models", {"me/a"}}}}},
             "me/a",
             {},
             with(kFixedWithoutV3, {"me/a"})},
            {"custom id equal to the retired id, not installed",
             {{"model", {{"custom_models", {"dovrast/gigaam-v3-onnx"}}}}},
             "whisper-base",
             {},
             kFixedWithoutV3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto installed = row.installed;
        const auto rows_out = bench::model_catalogue(
                row.config, row.current, [&installed](const std::string& id) { return installed.count(id) > 0; });
        EXPECT_EQ(repos(rows_out), row.expected);
        for (const auto& r : rows_out) {
            // Both flags are checked on every row, so a second active row or a wrongly downloaded
            // one fails too.
            EXPECT_EQ(r.active, r.repo == row.current) << r.repo;
            EXPECT_EQ(r.downloaded, installed.count(r.repo) > 0) << r.repo;
        }
    }
}

TEST(ModelCatalogue, LabelsVendorsAndSizes) {
    const json config = {{"model",
                          {{"custom_models",
                            {"me/Whisper-Base", "me/whisper-tiny", "me/GiGaAm-RNNT", "me/GigaAM", "me/gigaam-ctc",
                             "me/parakeet-x", "me/x-large-v3-turbo", "me/plain"}}}}};
    struct Row {
        std::string repo;
        std::uint32_t size;
        std::string vendor;
        std::string label;
    };
    // For custom ids the vendor and size come from the name, whatever its letter case:
    // "me/GiGaAm-RNNT" gets 276 and sber. "me/GigaAM" names neither rnnt nor ctc and gets nothing,
    // and "me/x-large-v3-turbo" counts as openai without the word whisper. The two small Whisper
    // ids get a vendor but size 0.
    const std::vector<Row> expected = {
            {"dovrast/parakeet-tdt-0.6b-v3-onnx", 600, "nvidia",
             "Parakeet TDT 0.6b v3 — самая быстрая на видеокарте. Русский и ещё 24 языка, текст без знаков препинания"},
            {"tolvik-ml/gigaam-v4-rnnt-onnx", 276, "sber",
             "GigaAM v4 — лучшее качество для русского и английского: ошибок на четверть меньше, чем у v3. Со знаками "
             "препинания и заглавными"},
            {"dovrast/gigaam-v3-onnx", 225, "sber",
             "GigaAM v3 — прежняя модель Сбера для русского и английского. Со знаками препинания и заглавными"},
            {"whisper-large-v3-turbo", 1400, "openai",
             "Whisper large-v3-turbo — 99 языков, со знаками препинания. Медленнее остальных"},
            {"whisper-base", 145, "openai", "Whisper base — лёгкая и быстрая, качество ниже. Для слабых компьютеров"},
            {"me/Whisper-Base", 0, "openai", "me/Whisper-Base (своя)"},
            {"me/whisper-tiny", 0, "openai", "me/whisper-tiny (своя)"},
            {"me/GiGaAm-RNNT", 276, "sber", "me/GiGaAm-RNNT (своя)"},
            {"me/GigaAM", 0, "", "me/GigaAM (своя)"},
            {"me/gigaam-ctc", 225, "sber", "me/gigaam-ctc (своя)"},
            {"me/parakeet-x", 600, "nvidia", "me/parakeet-x (своя)"},
            {"me/x-large-v3-turbo", 1400, "openai", "me/x-large-v3-turbo (своя)"},
            {"me/plain", 0, "", "me/plain (своя)"},
    };
    const auto rows =
            bench::model_catalogue(config, "dovrast/gigaam-v3-onnx", [](const std::string&) { return false; });
    // Five fixed rows, as the retired model is current here, and eight custom ones make 13. The
    // loop indexes both lists together, so their lengths must agree first.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].repo, expected[i].repo);
        EXPECT_EQ(rows[i].size_mb, expected[i].size) << expected[i].repo;
        EXPECT_EQ(rows[i].vendor, expected[i].vendor) << expected[i].repo;
        EXPECT_EQ(rows[i].label, expected[i].label) << expected[i].repo;
    }
}

TEST(ModelCatalogue, JsonKeepsTheKeyOrderThePagesRead) {
    // Compares printed text because comparing JSON objects could miss a change of order; sorted
    // keys would put "active" first.
    const std::vector<bench::ModelRow> rows = {{"me/a", "me/a (своя)", "", 0, true, false}};
    EXPECT_EQ(
            bench::catalogue_json(rows).dump(),
            R"js([{"repo":"me/a","label":"me/a (своя)","downloaded":true,"active":false,"size_mb":0,"vendor":""}])js");
    // No rows give an empty array, not null.
    EXPECT_EQ(bench::catalogue_json({}).dump(), "[]");
}

// Without a configuration file: the default model is current and nothing is installed yet.
TEST(ModelCatalogue, FromTheSavedConfiguration) {
    testsupport::TempEnv env;
    auto rows = bench::model_catalogue();
    EXPECT_EQ(repos(rows), kFixedWithoutV3);
    // The second fixed row, GigaAM v4, is the default model.
    EXPECT_TRUE(rows[1].active);

    testsupport::write_text(env.data_dir() / "config.json",
                            R"({"model": {"asr_model": "me/hand", "custom_models": ["me/a"]}})");
    rows = bench::model_catalogue();
    // Four fixed rows, the custom id and the current model. The check protects the indices 4 and 5
    // below.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].repo, "me/a");
    EXPECT_EQ(rows[5].repo, "me/hand");
    EXPECT_TRUE(rows[5].active);
}

}  // namespace
