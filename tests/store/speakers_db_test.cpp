#include "store/speakers_db.h"

#include <gtest/gtest.h>

#include "logs/log.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

const std::string kOurs(speakers::kEmbedderId);

TEST(SpeakersDb, ParseAcceptsBothFormsAndRefusesMalformedFiles) {
    struct Case {
        std::string text;
        bool ok;
        std::size_t voices;
    } cases[] = {
        {R"({"embedder": "e", "speakers": [{"name": "Аня", "centroid": [0.5, 1], "count": 3}]})", true, 1},
        {R"(["e", [{"name": "A", "centroid": []}]])", true, 1},
        {R"({"other": 1})", true, 0},
        {"  {}  \n", true, 0},
        {"[", false, 0},
        {R"({"embedder": "a", "embedder": "b"})", false, 0},
        {R"({"speakers": [{"name": "A", "name": "B", "centroid": []}]})", false, 0},
        {R"({} x)", false, 0},
        {R"({"speakers": [{"name": "  ", "centroid": []}]})", false, 0},
        {R"({"speakers": [{"name": "a\u0007", "centroid": []}]})", false, 0},
        {R"({"speakers": [{"name": "A", "centroid": [], "count": 1.5}]})", false, 0},
        {R"({"speakers": [{"name": "A", "centroid": [], "count": -1}]})", false, 0},
        {R"({"speakers": [{"name": "A"}]})", false, 0},
        {R"({"embedder": 5})", false, 0},
    };
    for (const auto& c : cases) {
        const auto db = speakers::parse_db(c.text);
        EXPECT_EQ(db.ok(), c.ok) << c.text;
        if (db.ok()) {
            EXPECT_EQ(db->speakers.size(), c.voices) << c.text;
        }
    }
    const auto db = speakers::parse_db(R"(["e", [{"name": "A", "centroid": [0.25]}]])");
    EXPECT_EQ(db->embedder, "e");
    EXPECT_EQ(db->speakers[0].count, 1u);
    EXPECT_EQ(db->speakers[0].centroid, std::vector<float>{0.25f});
}

TEST(SpeakersDb, NameRule) {
    EXPECT_EQ(voices::clean_name("  Мария\u00A0").value(), "Мария");
    EXPECT_EQ(voices::clean_name(std::string(100, 'a')).value(), std::string(100, 'a'));
    EXPECT_EQ(voices::clean_name(" \t ").error(), "пустое имя");
    for (const std::string& bad : {std::string(101, 'a'), std::string("a\x01"), std::string("a\u0085b")})
        EXPECT_EQ(voices::clean_name(bad).error(), "имя спикера слишком длинное или содержит служебные символы");
}

class SpeakersFileTest : public testsupport::TempEnvTest {
protected:
    fs::path file() const { return env.data_dir() / "speakers.json"; }
    speakers::SpeakerStore store;
};

TEST_F(SpeakersFileTest, MissingFileIsAnEmptyDatabaseWithoutTrace) {
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.readable);
    EXPECT_TRUE(store.db.speakers.empty());
    EXPECT_FALSE(fs::exists(logs::log_path()));
}

TEST_F(SpeakersFileTest, UnparsableFileIsCopiedAsideAndLeftInPlace) {
    write_text(env.data_dir() / "speakers.json.broken", "older copy");
    write_text(file(), "[");
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.db.speakers.empty());
    EXPECT_EQ(read_text(file()), "[");
    EXPECT_EQ(read_text(env.data_dir() / "speakers.json.broken"), "[");
    EXPECT_NE(read_text(logs::log_path()).find("[ERROR] speakers.json не разобран ("), std::string::npos);
}

TEST_F(SpeakersFileTest, VoicesOfAnotherEmbedderAreDroppedInMemoryOnly) {
    const std::string content = R"({"embedder": "other", "speakers": [{"name": "A", "centroid": [1]}]})";
    write_text(file(), content);
    speakers::load_db(env.data_dir(), store);
    EXPECT_TRUE(store.db.speakers.empty());
    EXPECT_EQ(store.db.embedder, "other");
    EXPECT_EQ(read_text(file()), content);

    write_text(file(), R"({"embedder": "any", "speakers": []})");
    speakers::load_db(env.data_dir(), store);
    EXPECT_EQ(store.db.embedder, "any");
}

// A read error other than "not found" must not turn into an empty database
// that the next save writes over the user's voices.
TEST_F(SpeakersFileTest, UnreadableFileDisablesSavingAndKeepsTheFile) {
    fs::create_directories(file());
    speakers::load_db(env.data_dir(), store);
    EXPECT_FALSE(store.readable);
    EXPECT_NE(read_text(logs::log_path()).find("[WARN] speakers.json не читается ("), std::string::npos);
    store.db.speakers.push_back({"A", {1.0f}, 1});
    const auto saved = voices::save_db(store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("не удалось сохранить базу голосов: ", 0), 0u);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(SpeakersFileTest, SaveWritesTheCurrentEmbedderAndReadsBack) {
    speakers::load_db(env.data_dir(), store);
    store.db.embedder = "old";
    store.db.speakers = {{"Аня", {0.1f, -2.5f, 3e-8f}, 2}, {"Bo", {}, 1}};
    ASSERT_TRUE(voices::save_db(store));
    EXPECT_EQ(read_text(file()),
              "{\n  \"embedder\": \"" + kOurs +
                  "\",\n  \"speakers\": [\n    {\n      \"name\": \"Аня\",\n      \"centroid\": [\n"
                  "        0.1,\n        -2.5,\n        3e-08\n      ],\n      \"count\": 2\n    },\n"
                  "    {\n      \"name\": \"Bo\",\n      \"centroid\": [],\n      \"count\": 1\n    }\n  ]\n}");
    speakers::SpeakerStore again;
    speakers::load_db(env.data_dir(), again);
    ASSERT_EQ(again.db.speakers.size(), 2u);
    EXPECT_EQ(again.db.speakers[0].centroid, (std::vector<float>{0.1f, -2.5f, 3e-8f}));

    store.db.speakers.clear();
    ASSERT_TRUE(voices::save_db(store));
    EXPECT_EQ(read_text(file()), "{\n  \"embedder\": \"" + kOurs + "\",\n  \"speakers\": []\n}");
}

}  // namespace
