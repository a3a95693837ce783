// The run of one job called directly: its plan, its outputs and its refusals.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/job_result.h"
#include "jobs/job_save.h"
#include "jobs/run_job.h"
#include "config/config.h"
#include "config/key_protect.h"
#include "job_fixture.h"
#include "logs/log.h"
#include "net/http.h"
#include "support/command_call.h"
#include "support/http_server.h"
#include "support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using jobtest::JobQueueTest;
using nlohmann::json;

// The key is a dotted path into the settings. A failed ASSERT in this helper marks the test as
// failed but returns only from the helper, so the test body goes on with the old setting.
void set_setting(const char* key, json value) {
    ASSERT_TRUE(config::update([&](config::Config& c) { config::set_path(c, key, std::move(value)); }));
}

class RunJob : public JobQueueTest {
protected:
    // Without an action the plan comes from the settings alone. The path's string form is passed
    // as the job's key too, which is why the tests look up history entries and job:log events by
    // file.string().
    pipeline::Status run(const fs::path& file, std::optional<std::string> action = std::nullopt) {
        jobs::ActiveJob active{file.string()};
        return jobs::run_job(testsupport::make_fake_app(), state(), file, file.string(), action, std::nullopt,
                             std::nullopt, active);
    }
    // Gathers the messages of one key in the order they were sent. Nothing here clears the events
    // between runs, so a second run on the same file adds to the messages of the first.
    std::vector<std::string> job_logs(const std::string& key) {
        std::vector<std::string> out;
        for (const auto& p : events.payloads("job:log"))
            if (p["key"] == key) out.push_back(p["message"]);
        return out;
    }
};

TEST(JobPlan, ActionsAndSwitches) {
    struct Case {
        std::optional<std::string> action;
        json settings;
        bool transcribe, compress, diarize;
        std::uint32_t height;
    };
    // Heights are held to 240..2160 wherever they come from: 100 in an action gives 240, and -5 in
    // the settings gives 240 as well. A fraction is dropped (1080.4 gives 1080), and 720 stands
    // when no height is set. An explicit action wins over the switches, so "transcribe" does not
    // compress although compression is 1. With no action and no switches the plan is to transcribe
    // and diarize without compressing. Diarization goes with transcription: the sixth case leaves
    // its switch unset and still gets false.
    const Case cases[] = {
            {"compress_100", json::object(), false, true, false, 240},
            {"compress_5000", json::object(), false, true, false, 2160},
            {"compress_+720", json::object(), false, true, false, 720},
            {"transcribe", {{"switches", {{"compression", 1}, {"diarization", 0}}}}, true, false, false, 720},
            {"both", {{"compression", {{"height", 1080.4}}}}, true, true, true, 1080},
            {std::nullopt, {{"switches", {{"transcription", 0}, {"compression", 1}}}}, false, true, false, 720},
            {std::nullopt, {{"compression", {{"height", -5}}}}, true, false, true, 240},
    };
    for (const auto& c : cases) {
        const auto plan = jobs::settle_plan(c.action, c.settings);
        ASSERT_TRUE(plan) << c.action.value_or("-");
        EXPECT_EQ(plan->transcribe, c.transcribe) << c.action.value_or("-");
        EXPECT_EQ(plan->compress, c.compress) << c.action.value_or("-");
        EXPECT_EQ(plan->diarize, c.diarize) << c.action.value_or("-");
        EXPECT_EQ(plan->height, c.height) << c.action.value_or("-");
    }
    // A number too large for 32 bits is refused as an unknown action, not brought down to 2160 as
    // 5000 is. The loop variable is a std::string so that it can be joined to the literal below.
    for (const std::string bad : {"compress_", "compress_abc", "compress_99999999999", "ocr"})
        EXPECT_EQ(jobs::settle_plan(bad, json::object()).error().text(),
                  "неизвестное действие контекстного меню: " + bad);
}

// Both kinds of bad folder are found before any job:mode event goes out, so the page is never told
// of a job that could not have saved its result.
TEST_F(RunJob, UserFolderMissingOrUnusableFailsBeforeTheMode) {
    const auto file = media("a.mp4");
    set_setting("output.dest", "folder");
    // A folder of nothing but spaces counts as not set.
    set_setting("output.kb_folder", "   ");
    EXPECT_EQ(run(file).error().text(), "в настройках выбрано сохранение в свою папку, но папка не указана");
    // An ordinary file in the place of a parent folder makes creating "sub" fail whatever rights
    // the test runs with.
    testsupport::write_text(env.root() / "blocker", "a file where a folder should be");
    set_setting("output.kb_folder", (env.root() / "blocker" / "sub").string());
    EXPECT_TRUE(run(file).error().text().starts_with("не удалось открыть папку результата: "));
    EXPECT_TRUE(events.payloads("job:mode").empty());
    // A compress-only job does not look at the folder: it goes on to the
    // compression, which finds the stand-in file no video.
    EXPECT_EQ(run(file, "compress_720").error().text(),
              "сжатие не удалось: файл повреждён, недописан или это не видео");
    // The one event belongs to the compress-only run; the two refused runs before it sent none.
    EXPECT_EQ(events.payloads("job:mode").size(), 1u);
}

TEST_F(RunJob, CopiesBesideTheSourceOrInTheUserFolderNeverOverwrite) {
    const auto file = media("talk.mp4");
    const fs::path near = env.root() / "media" / "talk.md";
    // The name the copy would take is already in use, so the job has to pick the next free one,
    // "talk (2).md".
    testsupport::write_text(near, "the user's own notes");
    set_setting("output.dest", "near");
    ASSERT_TRUE(run(file));
    EXPECT_EQ(testsupport::read_text(near), "the user's own notes");
    const fs::path copy = env.root() / "media" / "talk (2).md";
    EXPECT_EQ(testsupport::read_text(copy), "Вы: Привет всем\nСпикер 2: Добрый день\n");
    // History records the path really written, with its number, not the one first wanted.
    EXPECT_EQ(history::find_file_entry(file.string()).value()["saved_md"], copy.string());

    const fs::path folder = env.root() / "kb";
    testsupport::write_text(folder / "talk.md", "older transcript");
    set_setting("output.dest", "folder");
    set_setting("output.kb_folder", folder.string());
    ASSERT_TRUE(run(file));
    EXPECT_EQ(testsupport::read_text(folder / "talk.md"), "older transcript");
    EXPECT_TRUE(fs::exists(folder / "talk (2).md"));
    // The list covers both runs, yet has one message: a copy beside the source is not announced,
    // while one in the user's folder is.
    EXPECT_EQ(job_logs(file.string()), std::vector<std::string>{"сохранено: " + (folder / "talk (2).md").string()});
}

TEST_F(RunJob, FailedCopyStillSavesTheTranscriptAndSaysSo) {
    const auto file = media("talk.mp4");
    const fs::path folder = env.root() / "kb";
    set_setting("output.dest", "folder");
    set_setting("output.kb_folder", folder.string());
    auto steps = jobtest::stub_steps(stubs);
    // Kept before the member is replaced, so that the wrapper can still call the original step.
    auto write = steps.write_markdown;
    // Fails only for the user's folder. The app's own copy goes through the same step with another
    // folder and must still be written, or there would be no transcript left to fall back on.
    steps.write_markdown = [write, folder](const fs::path& into, const std::string& name, const fs::path& s,
                                           const jobs::Lines& l, const jobs::Names& n,
                                           double d) -> lib::Result<fs::path> {
        if (into == folder) return lib::fail("No space left on device");
        return write(into, name, s, l, n, d);
    };
    use(steps);
    ASSERT_TRUE(run(file));
    const auto entry = history::find_file_entry(file.string());
    ASSERT_TRUE(entry);
    // With no copy in the user's folder, saved_md falls back to the app's own file instead of
    // naming one that does not exist.
    EXPECT_EQ((*entry)["saved_md"], (*entry)["app_md"]);
    EXPECT_EQ((*entry)["utterances"].size(), 2u);
    EXPECT_EQ(job_logs(file.string()),
              std::vector<std::string>{"копия расшифровки не записалась: No space left on device"});
    // The same words go to the page and to the log, where they are a warning and not an error,
    // since the job itself succeeded.
    EXPECT_EQ(testsupport::log_entries_starting("WARN копия"),
              std::vector<std::string>{"WARN копия расшифровки не записалась: No space left on device"});
    EXPECT_TRUE(events.payloads("job:done").size() == 1);
}

TEST_F(RunJob, SinksRunInOrderOnlyForTrueSwitches) {
    // The dot inside the name checks that the title loses only the last extension and stays
    // "Созвон.итог".
    const auto file = media("Созвон.итог.mp4");
    // Each stub holds its own share of the list, so the list lives as long as the stubs that write
    // to it.
    auto calls = std::make_shared<std::vector<std::string>>();
    auto steps = jobtest::stub_steps(stubs);
    steps.save_kb_copy = [calls](const fs::path& f, const std::string& title, const jobs::Lines&, const jobs::Names&,
                                 double) -> lib::Result<fs::path> {
        calls->push_back("obsidian " + title);
        return f / (title + ".md");
    };
    // Notion stops at its token in both runs. The webhook after it still has to run, so one sink's
    // failure must not end the chain.
    steps.notion_token = [](const config::Config&) -> lib::Result<std::string> { return lib::fail("ключ повреждён"); };
    steps.webhook_post = [calls](const std::string& url, const std::string& title, const fs::path&, const jobs::Lines&,
                                 const jobs::Names&, double) -> lib::Result<int> {
        // Noted before the address is looked at, so an attempt that fails is in the list too.
        calls->push_back("webhook " + title);
        if (url.ends_with("500")) return lib::fail("сервер ответил 500");
        return 204;
    };
    use(steps);
    set_setting("integrations.obsidian.enabled", 1);  // a number does not count
    set_setting("integrations.obsidian.folder", "/tmp/vault");
    set_setting("integrations.notion.enabled", true);
    set_setting("integrations.notion.parent_page", "abc");
    set_setting("integrations.webhook.enabled", true);
    set_setting("integrations.webhook.url", "http://127.0.0.1:1/ok");
    ASSERT_TRUE(run(file));
    set_setting("integrations.obsidian.enabled", true);
    set_setting("integrations.webhook.url", "http://127.0.0.1:1/500");
    ASSERT_TRUE(run(file));
    // The first run gives only the webhook, because Obsidian's switch is the number 1. The second,
    // with a real true, puts Obsidian ahead of it.
    EXPECT_EQ(*calls, (std::vector<std::string>{"webhook Созвон.итог", "obsidian Созвон.итог", "webhook Созвон.итог"}));
    // The first two messages are from the first run, the other three from the second. They show
    // the full order of the sinks: Obsidian, Notion, webhook.
    EXPECT_EQ(job_logs(file.string()), (std::vector<std::string>{"Notion: не удалось прочитать ключ: ключ повреждён",
                                                                 "Вебхук: 204", "Obsidian: /tmp/vault/Созвон.итог.md",
                                                                 "Notion: не удалось прочитать ключ: ключ повреждён",
                                                                 "Вебхук не удалось: сервер ответил 500"}));
}

TEST_F(RunJob, TheWebhookPostsToItsSealedAddressAndNeverTellsIt) {
    env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testsupport::HttpServer server;
    testsupport::SilentServer silent;
    // Without a short cap the case of the silent server would last for the whole normal timeout.
    // The cap is shared by later tests in the process, so it is set back to 0 once the addresses
    // have been tried.
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(300));
    server.route("/hook/SECRET-ok", testsupport::HttpReply::code(200));
    server.route("/hook/SECRET-down", testsupport::HttpReply::code(503));
    const auto file = media("talk.mp4");
    set_setting("integrations.webhook.enabled", true);
    const struct {
        std::string address;
        std::string told;
    } cases[] = {
            {server.url("/hook/SECRET-ok?key=SECRET-k"), "Вебхук: 200"},
            {server.url("/hook/SECRET-down"), "Вебхук не удалось: сервер ответил 503"},
            {"http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/hook/SECRET-x",
             "Вебхук не удалось: Couldn't connect to server"},
            {"http://127.0.0.1:" + std::to_string(silent.port()) + "/hook/SECRET-x",
             "Вебхук не удалось: Timeout was reached"},
    };
    // Every case runs on the same file and its messages pile up, so only the last one belongs to
    // the case at hand.
    for (const auto& c : cases) {
        // Saved the way the settings page saves it.
        ASSERT_TRUE(testsupport::call_command("set_config_value",
                                              {{"key", "integrations.webhook.url"}, {"value", c.address}})
                            .resolved());
        // The address must not be readable in the settings file even before a job uses it.
        ASSERT_EQ(testsupport::read_text(config::config_path()).find("SECRET"), std::string::npos);
        ASSERT_TRUE(run(file));
        EXPECT_EQ(job_logs(file.string()).back(), c.told) << c.address;
    }
    ASSERT_EQ(server.hits("/hook/SECRET-ok"), 1);
    // The query arrives whole, so sealing and opening the address lost nothing. The route itself
    // is matched without the query.
    EXPECT_EQ(server.requests().front().target, "/hook/SECRET-ok?key=SECRET-k");
    EXPECT_EQ(server.hits("/hook/SECRET-down"), 1);
    // Read after all four runs, so the refusal, the failed connection and the timeout are covered
    // as well as the success. Not even the host may appear.
    const std::string log = testsupport::read_text(logs::log_path());
    for (const char* leak : {"SECRET", "/hook", "127.0.0.1"}) EXPECT_EQ(log.find(leak), std::string::npos) << leak;
    net::set_timeout_cap_for_tests(std::chrono::milliseconds(0));

    // An address that no longer opens is told as the webhook's failure.
    set_setting("integrations.webhook.url_protected", "keychain:v1");
    ASSERT_TRUE(run(file));
    EXPECT_EQ(job_logs(file.string()).back(), "Вебхук не удалось: " + std::string(config::kKeyUnreadable));
}

TEST_F(RunJob, SilenceStillLeavesAHistoryEntryWithoutFiles) {
    // A recording of two seconds with no lines and no speakers: recognition succeeds, it just
    // finds nothing.
    stubs->recognise = [](const fs::path&, bool, const jobs::Flag&, const std::string&) {
        jobs::Transcript t;
        t.duration_sec = 2.0f;
        return pipeline::Result<jobs::Transcript>(t);
    };
    const auto file = media("тишина.wav");
    ASSERT_TRUE(run(file));
    EXPECT_TRUE(events.payloads("job:speakers").empty());
    const auto entry = history::find_file_entry(file.string()).value();
    // With no lines no Markdown is written, and both paths are stored as null.
    EXPECT_TRUE(entry["app_md"].is_null());
    EXPECT_TRUE(entry["saved_md"].is_null());
    EXPECT_TRUE(entry["utterances"].empty());
    EXPECT_EQ(events.payloads("job:saved").size(), 1u);
}

TEST_F(RunJob, SourceGoesToTheTrashOnlyAfterAResult) {
    // The number 1 is enough to turn this switch on, unlike the integration switches, which want a
    // real true.
    set_setting("output.delete_source_after_success", 1);
    const auto file = media("talk.mp4");
    ASSERT_TRUE(run(file, "transcribe"));
    EXPECT_EQ(stubs->trashed, std::vector<fs::path>{file});
    EXPECT_EQ(history::find_file_entry(file.string()).value()["source_deleted"], true);

    // A both-job whose video made no copy keeps the source, with a warning.
    const auto video = media("clip_compressed.mp4");
    // The job succeeds on its transcript alone, but "both" asked for two results, and the source
    // may go only when each chosen one exists.
    ASSERT_TRUE(run(video, "both"));
    // Still the one file from the first half of the test.
    EXPECT_EQ(stubs->trashed.size(), 1u);
    EXPECT_EQ(job_logs(video.string()),
              std::vector<std::string>{
                      "исходник оставлен на месте: исходник не удалён: выбранный результат не был создан"});
    const auto entry = history::find_file_entry(video.string()).value();
    EXPECT_EQ(entry["source_deleted"], false);
    EXPECT_TRUE(entry["compressed"].is_null());
}

TEST_F(RunJob, SpeakersAreNamedAfterSavedVoicesFirst) {
    {
        // The saved voices are shared state with a lock of their own. The inner scope lets go of
        // it before name_speakers is called on the same state.
        std::lock_guard lock(state().voices.lock);
        // Анна's vector equals that of the second speaker. Пётр's has three numbers against the
        // transcript's two, so he cannot be matched although it begins like the first speaker's.
        state().voices.db.speakers = {{"Анна", {0.0f, 1.0f}, 1}, {"Пётр", {1.0f, 0.0f, 0.0f}, 1}};
    }
    jobs::Transcript t = jobtest::two_speaker_transcript();
    // A third speaker without a voice vector must get a plain numbered name and not upset the
    // matching.
    t.centroids.push_back({});
    // The index counts from 0, so this is the second speaker. A saved voice wins over it: the name
    // is "Анна" first, and "Вы" only once recognition by saved voices is off.
    t.me = 1;
    EXPECT_EQ(jobs::name_speakers(state(), t), (jobs::Names{"Спикер 1", "Анна", "Спикер 3"}));
    set_setting("speakers.recognize_saved", 0);
    EXPECT_EQ(jobs::name_speakers(state(), t), (jobs::Names{"Спикер 1", "Вы", "Спикер 3"}));
    // Emptied so that the two voices do not name speakers in a later use of this state. The lock
    // is held to the end of the test, so name_speakers is not called after it.
    std::lock_guard lock(state().voices.lock);
    state().voices.db.speakers.clear();
}

TEST_F(RunJob, ACompressJobOnATranscribedFileReportsBoth) {
    const auto file = media("a.mp4");
    ASSERT_TRUE(run(file, "transcribe"));
    EXPECT_FALSE(run(file, "compress_720"));
    const auto modes = events.payloads("job:mode");
    ASSERT_EQ(modes.size(), 2u);
    // The file already has a transcript from the first run, so a job that only compresses is shown
    // as "both".
    EXPECT_EQ(modes[1]["mode"], "both");
    EXPECT_EQ(testsupport::log_entries_starting("INFO джоб начат (текст+сжатие)").size(), 1u);
}

TEST_F(RunJob, EntryGoneBeforeTheEndStillGivesJobDone) {
    auto steps = jobtest::stub_steps(stubs);
    auto save = steps.save_voice_prints;
    // This step runs after the entry is saved and before the job ends, which makes it the place to
    // remove the entry from under the job.
    steps.save_voice_prints = [](const std::string&, const std::vector<jobs::Embedding>&) {
        fs::remove_all(history::transcripts_dir());
    };
    use(steps);
    const auto file = media("a.mp4");
    ASSERT_TRUE(run(file));
    const auto done = events.payloads("job:done");
    ASSERT_EQ(done.size(), 1u);
    // These fields cannot come from the entry, which is gone by now; the job has to fill them
    // itself.
    EXPECT_EQ(done[0]["key"], file.string());
    EXPECT_EQ(done[0]["source_deleted"], false);
    EXPECT_TRUE(done[0].contains("elapsed_sec"));
}

TEST(JobResult, SmallValueRules) {
    // The extension comes without its dot, and its case does not matter.
    EXPECT_TRUE(jobs::is_video_extension("MP4"));
    EXPECT_TRUE(jobs::is_video_extension("Mkv"));
    EXPECT_TRUE(jobs::is_video_extension("ts"));
    EXPECT_FALSE(jobs::is_video_extension("mp3"));
    jobs::Transcript t;
    // JSON has no form for NaN, so the payload must carry null.
    t.duration_sec = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(jobs::done_payload(t)["duration_sec"].is_null());
    // A leading dot does not begin an extension, so the whole name is the title.
    EXPECT_EQ(jobs::sink_title("/m/.hidden"), ".hidden");
    EXPECT_EQ(jobs::sink_title("/m/a.b.mp4"), "a.b");
    // The byte FF is never valid UTF-8, and such a name cannot go into JSON or a title, so a fixed
    // word takes its place.
    EXPECT_EQ(jobs::sink_title("/m/bad\xff.mp4"), "transcript");
    json a = {{"x", 1}, {"y", 2}};
    // A null is stored like any other value; it does not remove the field, as a JSON merge patch
    // would.
    jobs::merge_fields(a, {{"y", 3}, {"z", nullptr}});
    EXPECT_EQ(a, (json{{"x", 1}, {"y", 3}, {"z", nullptr}}));
    // kb_enabled decides only while dest is absent; the next line shows dest winning over it. An
    // unknown dest such as "cloud" falls back to "app".
    EXPECT_EQ(jobs::output_dest({{"output", {{"kb_enabled", 1}}}}), "folder");
    EXPECT_EQ(jobs::output_dest({{"output", {{"dest", "near"}, {"kb_enabled", 1}}}}), "near");
    EXPECT_EQ(jobs::output_dest({{"output", {{"dest", "cloud"}}}}), "app");
}

}  // namespace
