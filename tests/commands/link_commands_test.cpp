// Web links: the key a link is known by, the refusals of transcribe_url, and
// the link job running the real yt-dlp against a loopback server that serves a
// real media file.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/link_job.h"
#include "jobs/link_key.h"
#include "jobs/temp_downloads.h"
#include "jobs/job_fixture.h"
#include "logs/log.h"
#include "models/models_fixture.h"
#include "ffmpeg/locate.h"
#include "support/http_server.h"
#include "platform/private_temp.h"
#include "support/media.h"
#include "youtube/cookies.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using jobtest::JobQueueTest;
using testsupport::HttpReply;

TEST(LinkKey, LinksAreKeyedAsTheUrlStandardSerialisesThem) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
            {"  https://Example.COM  ", "https://example.com/"},
            {"\u00a0HTTP://YouTube.com/watch?v=Ab_C\u3000", "http://youtube.com/watch?v=Ab_C"},
            {"http://example.com:80/a", "http://example.com/a"},
            {"https://example.com:443", "https://example.com/"},
            {"https://example.com:8443/", "https://example.com:8443/"},
            {"http://example.com:/x", "http://example.com/x"},
            {"http://example.com/a/./b/../c", "http://example.com/a/c"},
            {"http://example.com/a/%2E%2e/b", "http://example.com/b"},
            {"http://example.com/a/..", "http://example.com/"},
            {"http:\\\\example.com\\a\\b?c\\d", "http://example.com/a/b?c\\d"},
            {"http:example.com/x", "http://example.com/x"},
            {"https:///example.com", "https://example.com/"},
            {"http://ex\tam\nple.com/", "http://example.com/"},
            {"http://example.com/a b\"<>`{}?q=1 2'\"#f g`",
             "http://example.com/a%20b%22%3C%3E%60%7B%7D?q=1%202%27%22#f%20g%60"},
            {"http://example.com/путь?к=в", "http://example.com/%D0%BF%D1%83%D1%82%D1%8C?%D0%BA=%D0%B2"},
            {"http://пример.рф/", "http://xn--e1afmkfd.xn--p1ai/"},
            {"http://EXAMPLE.com%2Eorg/", "http://example.com.org/"},
            {"http://0x7f.1/", "http://127.0.0.1/"},
            {"http://2130706433/", "http://127.0.0.1/"},
            {"http://127.0.0.1./", "http://127.0.0.1/"},
            {"http://[::1]:8080/", "http://[::1]:8080/"},
            {"http://@example.com/", "http://example.com/"},
            {"http://:@example.com/", "http://example.com/"},
            {"https://example.com/?", "https://example.com/?"},
            {"https://example.com/#", "https://example.com/#"},
    };
    for (const auto& c : cases) {
        const auto key = jobs::link_key(c.text);
        ASSERT_TRUE(key) << c.text << ": " << key.error();
        EXPECT_EQ(*key, c.key) << c.text;
    }
}

TEST(LinkKey, RefusalsSayWhatIsWrong) {
    const std::string kEmpty = "ссылка пустая или слишком длинная";
    const std::string kNotALink = "нужна полная ссылка http(s)";
    const std::string kNotHttp = "поддерживаются только ссылки http:// и https://";
    const std::string kCredentials = "ссылки с логином и паролем не поддерживаются";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
            {"", kEmpty},
            {" \t\u2003 ", kEmpty},
            {"https://example.com/" + std::string(4080, 'a'), kEmpty},
            {std::string(5000, 'x'), kEmpty},
            {"example.com", kNotALink},
            {"www.example.com/watch?v=1", kNotALink},
            {"//example.com/x", kNotALink},
            {"http://", kNotALink},
            {"http://:80/", kNotALink},
            {"http://exa mple.com/", kNotALink},
            {"http://example.com:99999/", kNotALink},
            {"http://example.com:8o/", kNotALink},
            {"http://a<b/", kNotALink},
            {"http://[::1/", kNotALink},
            {"http://1.2.3.4.5/", kNotALink},
            {"http://256.0.0.1/", kNotALink},
            {"ftp://example.com/file.mp4", kNotHttp},
            {"mailto:someone@example.com", kNotHttp},
            {"file:///etc/passwd", kNotHttp},
            {"javascript:alert(1)", kNotHttp},
            {"example.com:8080", kNotHttp},
            {"https://user@example.com/", kCredentials},
            {"https://user:secret@example.com/", kCredentials},
            {"https://:secret@example.com/", kCredentials},
            {"https://a@b@example.com/", kCredentials},
    };
    for (const auto& c : cases) {
        const auto key = jobs::link_key(c.text);
        ASSERT_FALSE(key) << c.text.substr(0, 60) << " -> " << *key;
        EXPECT_EQ(key.error(), c.error) << c.text.substr(0, 60);
    }
}

TEST(LinkJobText, NamesProgressAndReasons) {
    EXPECT_EQ(jobs::link_name("https://cdn.example.com/media/talk.mp4?sig=1#t=3"), "cdn.example.com/media/talk.mp4");
    EXPECT_EQ(jobs::link_name("https://example.com/watch/?v=1"), "example.com/watch");
    EXPECT_EQ(jobs::link_name("https://example.com/"), "example.com");

    EXPECT_EQ(jobs::link_progress("vl-progress 512 2048 NA"), 0.25);
    EXPECT_EQ(jobs::link_progress("vl-progress 512 NA 1024"), 0.5);
    EXPECT_EQ(jobs::link_progress("vl-progress 4096 2048 NA"), 1.0);
    for (const char* line :
         {"vl-progress 512 NA NA", "vl-progress 1 0 0", "[download] 10%", "vl-progress x 2 2", "vl-progress 1 2"})
        EXPECT_FALSE(jobs::link_progress(line)) << line;

    EXPECT_EQ(jobs::ytdlp_failure("WARNING: fallback\nERROR: [generic] None: Unable to download webpage: HTTP Error "
                                  "404: Not Found (caused by x); please report this issue on  https://x , filling "
                                  "out the template\n"),
              "[generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by x)");
    EXPECT_EQ(jobs::ytdlp_failure("ERROR: first\nERROR: Unsupported URL: http://h/\n"), "Unsupported URL: http://h/");
    EXPECT_EQ(jobs::ytdlp_failure("nothing useful"), "");
}

TEST(LinkJobText, FailuresAreToldInOneRussianSentence) {
    const struct {
        const char* reason;
        bool sign_in;
        const char* text;
    } cases[] = {
            {"[youtube] x: Sign in to confirm you're not a bot", true,
             "сайт просит войти в аккаунт, чтобы скачать это видео"},
            {"[generic] None: Unable to download webpage: HTTP Error 404: Not Found", false,
             "по ссылке ничего нет: страница не найдена"},
            {"Unable to download webpage: HTTP Error 403: Forbidden", false, "сайт не дал скачать это видео"},
            {"Unsupported URL: http://h/page", false, "по ссылке не нашлось видео или звука"},
            {"[generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>", false,
             "не удалось связаться с сайтом — проверьте подключение к интернету"},
            {"Traceback (most recent call last): KeyError: 'x'", false,
             "не удалось скачать по ссылке (подробности в журнале)"},
            {"", false, "не удалось скачать по ссылке (подробности в журнале)"},
    };
    for (const auto& c : cases) EXPECT_EQ(jobs::link_failure_text(c.reason, c.sign_in), c.text) << c.reason;
}

TEST(TempDownloads, OnlyOldEntriesAreRemoved) {
    testsupport::TempEnv env;
    const auto base = jobs::temp_downloads_dir();
    ASSERT_TRUE(base);
    ASSERT_TRUE(base->string().starts_with((env.root() / "tmp").string())) << *base;
    const auto fresh = jobs::new_download_folder();
    const auto old = jobs::new_download_folder();
    ASSERT_TRUE(fresh && old);
    EXPECT_NE(*fresh, *old);
    testsupport::write_text(*old / "clip.mp4", "x");
    testsupport::write_text(*base / "stray.part", "x");
    const auto day_ago = fs::file_time_type::clock::now() - jobs::kTempDownloadAge - std::chrono::minutes(1);
    fs::last_write_time(*old, day_ago);
    fs::last_write_time(*base / "stray.part", day_ago);
    jobs::clean_temp_downloads();
    EXPECT_TRUE(fs::exists(*fresh));
    EXPECT_FALSE(fs::exists(*old));
    EXPECT_FALSE(fs::exists(*base / "stray.part"));
}

// The worker is held before its first job, so a link's file job stays queued.
class LinkJobs : public JobQueueTest {
protected:
    void SetUp() override {
        JobQueueTest::SetUp();
        stubs->hold_components = true;
        testsupport::make_clip(env.root() / "served" / "talk.mp4", 2.0);
        clip = env.root() / "served" / "talk.mp4";
    }
    void TearDown() override {
        // Every link job this test started has ended.
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(state().links_lock);
            return state().links_in_work.empty();
        }));
        JobQueueTest::TearDown();
    }

    HttpReply media(std::optional<std::uint64_t> stall_after = std::nullopt) const {
        HttpReply r;
        r.body_file = clip;
        r.headers = {{"Content-Type", "video/mp4"}};
        if (stall_after) {
            r.stall_after = stall_after;
            r.stall = std::chrono::seconds(10);
        }
        return r;
    }

    testsupport::CallOutcome transcribe(const std::string& url) {
        return testsupport::call_command("transcribe_url", json{{"url", url}});
    }

    std::vector<fs::path> downloads() const {
        std::vector<fs::path> out;
        const auto base = jobs::temp_downloads_dir();
        std::error_code ec;
        if (base && fs::exists(*base))
            for (const auto& e : fs::recursive_directory_iterator(*base, ec)) out.push_back(e.path());
        return out;
    }

    fs::path clip;
    testsupport::HttpServer server;
};

TEST_F(LinkJobs, TheMediaIsFetchedAndQueuedAsAFileJob) {
    server.route("/media/talk.mp4", media());
    const std::string key = server.url("/media/talk.mp4");
    ASSERT_TRUE(transcribe("  " + key + "\n").resolved());
    ASSERT_TRUE(wait_event("job:gone", key, std::chrono::seconds(60))) << testsupport::read_text(logs::log_path());

    const auto names = names_for(key);
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "job:start");
    EXPECT_EQ(names.back(), "job:gone");
    for (std::size_t i = 1; i + 1 < names.size(); ++i)
        EXPECT_TRUE(names[i] == "job:stage download" || names[i] == "job:start") << names[i];
    // First named by its address, then by the title yt-dlp found for the page.
    const auto starts = events.payloads("job:start");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], (json{{"key", key}, {"name", jobs::link_name(key)}}));
    EXPECT_EQ(starts[1], (json{{"key", key}, {"name", "talk"}}));
    const auto stages = events.payloads("job:stage");
    EXPECT_EQ(stages.back()["pct"], 1.0);

    const auto queued = events.payloads("job:queued");
    ASSERT_EQ(queued.size(), 1u);
    const fs::path file = queued[0]["key"].get<std::string>();
    EXPECT_EQ(queued[0]["name"], "talk.mp4");
    EXPECT_EQ(queued[0]["source"], "link");
    EXPECT_EQ(file.parent_path().parent_path(), *jobs::temp_downloads_dir());
    EXPECT_EQ(testsupport::read_text(file), testsupport::read_text(clip)) << "the file arrived whole";
    {
        std::lock_guard lock(state().queue_lock);
        ASSERT_EQ(state().queue.size(), 1u);
        EXPECT_EQ(state().queue.front().path, file);
        EXPECT_FALSE(state().queue.front().action);
    }
    // Once the link job has ended the same link is accepted again.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(state().links_lock);
        return state().links_in_work.empty();
    }));
    EXPECT_TRUE(transcribe(key).resolved());
    ASSERT_TRUE(wait_until([&] { return events.payloads("job:gone").size() == 2; }, std::chrono::seconds(60)));
}

TEST_F(LinkJobs, TheSignedInAccountsCookiesGoWithTheDownload) {
    ASSERT_TRUE(youtube::store_cookies("127.0.0.1\tFALSE\t/\tFALSE\t0\tLOGIN_INFO\tsigned-in\n"));
    server.route("/media/talk.mp4", media());
    const std::string key = server.url("/media/talk.mp4");
    ASSERT_TRUE(transcribe(key).resolved());
    ASSERT_TRUE(wait_event("job:gone", key, std::chrono::seconds(60))) << testsupport::read_text(logs::log_path());
    bool sent = false;
    for (const auto& request : server.requests()) {
        const auto cookie = request.headers.find("cookie");
        sent = sent ||
               (cookie != request.headers.end() && cookie->second.find("LOGIN_INFO=signed-in") != std::string::npos);
    }
    EXPECT_TRUE(sent);
    // The plain copy lived only while yt-dlp ran.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(*platform::private_temp_dir(), ec))
        EXPECT_FALSE(e.path().filename().string().starts_with("cookies-")) << e.path();
}

TEST_F(LinkJobs, ALinkInWorkIsRefusedAndCancellingLeavesNoPartialFile) {
    // The body stops after 64 KiB, so the download is caught midway.
    testsupport::make_clip(clip, 20.0);
    server.route("/slow.mp4", media(64 * 1024));
    const std::string key = server.url("/slow.mp4");
    ASSERT_TRUE(transcribe(key).resolved());
    EXPECT_EQ(transcribe(key).error(), "эта ссылка уже скачивается");
    // The same link written another way is the same key.
    EXPECT_EQ(transcribe(" HTTP" + key.substr(4) + " ").error(), "эта ссылка уже скачивается");
    ASSERT_TRUE(wait_until(
            [&] {
                for (const auto& p : downloads())
                    if (fs::is_regular_file(p)) return true;
                return false;
            },
            std::chrono::seconds(30)))
            << "the download started writing";

    const auto out = testsupport::call_command("cancel_job", json{{"file", key}});
    EXPECT_EQ(out.value(), "active");
    EXPECT_EQ(events.payloads("job:cancel-requested"), (std::vector<json>{{{"key", key}}}));
    ASSERT_TRUE(wait_event("job:cancelled", key, std::chrono::seconds(20)));
    EXPECT_TRUE(events.payloads("job:error").empty());
    EXPECT_TRUE(events.payloads("job:gone").empty());
    EXPECT_TRUE(events.payloads("job:queued").empty());
    EXPECT_EQ(downloads(), std::vector<fs::path>{}) << "nothing of the download is left";
    EXPECT_TRUE(testsupport::children_named("yt-dlp").empty());
}

TEST_F(LinkJobs, AMissingFileEndsInAnError) {
    const std::string key = server.url("/gone.mp4");
    ASSERT_TRUE(transcribe(key).resolved());
    const auto error = wait_event("job:error", key, std::chrono::seconds(60));
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "по ссылке ничего нет: страница не найдена");
    EXPECT_FALSE(error->contains("code"));
    // yt-dlp's own words are in the log.
    const std::string log = testsupport::read_text(logs::log_path());
    const auto said = log.find("yt-dlp не скачал " + key + " (exit code: 1): ");
    ASSERT_NE(said, std::string::npos) << log;
    EXPECT_NE(log.find("HTTP Error 404", said), std::string::npos) << log.substr(said);
    EXPECT_TRUE(events.payloads("job:gone").empty());
    EXPECT_TRUE(events.payloads("job:queued").empty());
    EXPECT_EQ(downloads(), std::vector<fs::path>{});
}

TEST_F(LinkJobs, APageThatIsNoMediaEndsInAnError) {
    HttpReply page = HttpReply::ok("<html><body>no video here</body></html>");
    page.headers = {{"Content-Type", "text/html"}};
    server.route("/page", page);
    const std::string key = server.url("/page");
    ASSERT_TRUE(transcribe(key).resolved());
    const auto error = wait_event("job:error", key, std::chrono::seconds(60));
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "по ссылке не нашлось видео или звука");
    EXPECT_TRUE(events.payloads("job:queued").empty());
}

// No yt-dlp on the machine: it comes from the system's packages, never from a download.
class LinkJobsWithoutYtdlp : public modeltest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        testsupport::ensure_process_states();
        testsupport::reset_app_states();
        lib::set_app(&testsupport::make_fake_app());
        // The queued file job is not run: no worker thread is started.
        auto& st = lib::states().get<jobs::AppState>();
        std::lock_guard lock(st.worker_started_lock);
        st.worker_started = true;
    }
    void TearDown() override {
        auto& st = lib::states().get<jobs::AppState>();
        EXPECT_TRUE(wait([&] {
            std::lock_guard lock(st.links_lock);
            return st.links_in_work.empty();
        }));
        {
            std::lock_guard lock(st.queue_lock);
            st.queue.clear();
        }
        lib::set_app(nullptr);
        HubTest::TearDown();
    }
    static bool wait(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::optional<json> event_for(const std::string& name, const std::string& key) {
        std::optional<json> found;
        wait([&] {
            for (const auto& p : events.payloads(name))
                if (p.value("key", std::string()) == key) return found = p, true;
            return false;
        });
        return found;
    }
};

TEST_F(LinkJobsWithoutYtdlp, TheJobEndsNamingThePackageAndFetchesNothing) {
    const std::string key = "https://video.example/watch/voice";
    ASSERT_TRUE(testsupport::call_command("transcribe_url", json{{"url", key}}).resolved());
    const auto error = event_for("job:error", key);
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["message"], "yt-dlp не найден — установите системный пакет yt-dlp (sudo apt install yt-dlp)");
    EXPECT_EQ(events.payloads("models:progress"),
              (std::vector<json>{{{"part", "ytdlp"}, {"file", "yt-dlp"}, {"failed", true}}}));
    EXPECT_NE(log_text().find("[WARN] yt-dlp не найден — установите системный пакет yt-dlp"), std::string::npos);
    EXPECT_TRUE(events.payloads("job:queued").empty());
    EXPECT_TRUE(requested().empty());
    EXPECT_FALSE(fs::exists(ffmpeg::tools_dir() / "yt-dlp"));
}

}  // namespace
