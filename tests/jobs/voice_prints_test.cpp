// Voice prints stored in a transcript's history entry, and the job that
// stores them after saving its entry.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "jobs/voice_prints.h"
#include "history/entries.h"
#include "job_fixture.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::read_text;
using testsupport::write_text;

class VoicePrints : public testsupport::TempEnvTest {
protected:
    // Writes an entry straight to disk. Entries are found by the key inside them, so the file name
    // is free to choose.
    fs::path entry_file(const std::string& name, const json& entry) {
        const fs::path file = history::transcripts_dir() / name;
        write_text(file, entry.dump());
        return file;
    }
};

TEST_F(VoicePrints, VectorsAsExactNumbersNullForNonFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const json v = jobs::vector_json({0.1f, -2.5f, std::nanf(""), inf});
    ASSERT_EQ(v.size(), 4u);
    // 0.1f widened to double is about 0.10000000149, not 0.1. Storing exactly that value lets a
    // reader get the same float back.
    EXPECT_EQ(v[0].get<double>(), static_cast<double>(0.1f));
    EXPECT_NE(v[0].get<double>(), 0.1) << "the 32-bit value, widened";
    EXPECT_EQ(v[1], -2.5);
    EXPECT_TRUE(v[2].is_null());
    EXPECT_TRUE(v[3].is_null());
    EXPECT_EQ(jobs::vector_json({}), json::array());
}

TEST_F(VoicePrints, EntryOfTheKeyGetsOneArrayPerSpeakerOtherKeysKept) {
    const fs::path media = env.root() / "rec" / "talk.wav";
    write_text(media, "x");
    // Has the same file name in another folder, so matching by name alone would change the wrong
    // entry.
    entry_file("1-other.json", {{"key", "/elsewhere/talk.wav"}, {"title", "чужая"}});
    // An unreadable entry in the folder must be passed over without ending the search.
    write_text(history::transcripts_dir() / "broken.json", "{not json");
    const fs::path file =
            entry_file("2-talk.json",
                       {{"key", media.string()}, {"title", "Планёрка"}, {"voices", json::array({json::array({9})})}});
    // Another spelling of the same file still finds the entry.
    const std::string other_form = (env.root() / "rec" / "." / "talk.wav").string();
    // The second speaker has no voice but keeps an empty array, so that position still equals
    // speaker index. The old [[9]] is replaced as a whole, not added to.
    jobs::save_voice_prints(other_form, {{0.5f, std::nanf("")}, {}});
    const json e = json::parse(read_text(file));
    EXPECT_EQ(e["title"], "Планёрка");
    EXPECT_EQ(e["voices"], json::parse("[[0.5,null],[]]"));
    EXPECT_EQ(json::parse(read_text(history::transcripts_dir() / "1-other.json"))["title"], "чужая");
    EXPECT_TRUE(testsupport::log_entries_starting("WARN отпечатки").empty());
}

TEST_F(VoicePrints, AllEmptyOrNoEntryChangesNothingAndLogsNothing) {
    const std::string entry = json({{"key", "/rec/a.wav"}, {"voices", json::array({json::array({1})})}}).dump();
    const fs::path file = history::transcripts_dir() / "1-a.json";
    write_text(file, entry);
    // The time of writing is compared as well as the text, since a rewrite with the same bytes
    // would otherwise go unseen.
    const auto written = fs::last_write_time(file);
    // Three ways to have nothing to store: speakers without voices, no speakers at all, and a key
    // with no entry. The first two must not wipe the saved [[1]].
    jobs::save_voice_prints("/rec/a.wav", {{}, {}});
    jobs::save_voice_prints("/rec/a.wav", {});
    jobs::save_voice_prints("/rec/b.wav", {{1.0f}});
    EXPECT_EQ(read_text(file), entry);
    EXPECT_EQ(fs::last_write_time(file), written);
    EXPECT_EQ(testsupport::log_entries().size(), 0u) << testing::PrintToString(testsupport::log_entries());
}

class VoicePrintsOfJobs : public jobtest::JobQueueTest {};

TEST_F(VoicePrintsOfJobs, FinishedTranscriptionStoresItsSpeakersVoices) {
    const auto file = media("talk.mp4");
    ASSERT_TRUE(testsupport::call_command("enqueue_paths", {{"paths", {file.string()}}}).resolved());
    // The queue runs the job on its own, so the entry is read only after job:done. By then the
    // voices must be stored, which fixes that step before the event.
    ASSERT_TRUE(wait_event("job:done", file.string()));
    const auto entry = history::find_file_entry(file.string());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value("voices", json()), json::parse("[[1.0,0.0],[0.0,1.0]]")) << entry->dump();
}

}  // namespace
