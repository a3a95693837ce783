// Signing in to the video site: the cookies the sign-in window leaves are
// normalised for yt-dlp, kept sealed, and the youtube_login command opens one
// window at a time and reports how the sign-in ended.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "lib/app.h"
#include "support/command_call.h"
#include "support/event_recorder.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"
#include "youtube/cookies.h"
#include "youtube/login.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Written by WebKit: an eighth SameSite field, an HttpOnly entry, a comment.
constexpr char kSignedIn[] =
        "# a comment\n"
        ".youtube.com\tTRUE\t/\tTRUE\t1893456000\tLOGIN_INFO\tsecret-value\t1\n"
        "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1893456000\tHSID\tother\r\n"
        "broken line\n";

TEST(YoutubeCookies, TheNetscapeFormKeepsSevenFieldsUnderItsHeader) {
    EXPECT_EQ(youtube::netscape_cookies(kSignedIn),
              "# Netscape HTTP Cookie File\n"
              ".youtube.com\tTRUE\t/\tTRUE\t1893456000\tLOGIN_INFO\tsecret-value\n"
              "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1893456000\tHSID\tother\n");
    EXPECT_EQ(youtube::netscape_cookies(""), "# Netscape HTTP Cookie File\n");
}

TEST(YoutubeCookies, OnlyTheAccountsCookiesMeanSignedIn) {
    const struct {
        const char* text;
        bool signed_in;
    } cases[] = {
            {kSignedIn, true},
            {"#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\tx\n", true},
            {".youtube.com\tTRUE\t/\tTRUE\t0\t__Secure-3PAPISID\tx", true},
            {".youtube.com\tTRUE\t/\tTRUE\t0\tVISITOR_INFO1_LIVE\tx\n", false},
            {"# .youtube.com\tTRUE\t/\tTRUE\t0\tLOGIN_INFO\tx\n", false},
            {".youtube.com\tTRUE\t/\tTRUE\tLOGIN_INFO\tx\n", false},
            {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(youtube::signed_in(c.text), c.signed_in) << c.text;
}

TEST(YoutubeCookies, StoredCookiesAreSealedAndHandedOutAsAPrivateCopy) {
    testsupport::TempEnv env;
    EXPECT_FALSE(youtube::stored_cookies());
    fs::path copy_path;
    {
        const youtube::CookieCopy none;
        EXPECT_FALSE(none.path());
    }
    ASSERT_TRUE(youtube::store_cookies(kSignedIn));
    EXPECT_EQ(testsupport::read_text(youtube::sealed_cookies_path()).find("secret-value"), std::string::npos);
    EXPECT_EQ(youtube::stored_cookies(), youtube::netscape_cookies(kSignedIn));
    {
        const youtube::CookieCopy copy;
        ASSERT_TRUE(copy.path());
        copy_path = *copy.path();
        EXPECT_TRUE(copy_path.string().starts_with((env.root() / "tmp").string())) << copy_path;
        EXPECT_EQ(testsupport::read_text(copy_path), youtube::netscape_cookies(kSignedIn));
        // The tool renews a cookie in the file it was given.
        testsupport::write_text(copy_path, std::string(kSignedIn) + ".youtube.com\tTRUE\t/\tTRUE\t0\tSIDCC\tnew\n");
    }
    EXPECT_FALSE(fs::exists(copy_path.parent_path()));
    const auto kept = youtube::stored_cookies();
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("SIDCC\tnew"), std::string::npos);

    // A damaged store reads as no sign-in rather than failing the download.
    testsupport::write_text(youtube::sealed_cookies_path(), "garbage");
    EXPECT_FALSE(youtube::stored_cookies());
}

// A store that is no file of ours reads as no sign-in at once and is set
// aside with a line; the next sign-in writes a fresh one.
TEST(YoutubeCookies, AStoreOfAnotherKindIsSetAsideAtOnce) {
    testsupport::TempEnv env;
    const fs::path store = youtube::sealed_cookies_path();
    fs::create_directories(store.parent_path());
    const struct {
        const char* what;
        std::function<void()> lay_out;
    } kinds[] = {
            {"a FIFO", [&] { ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0); }},
            {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", store); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        fs::remove(store.string() + ".broken");
        kind.lay_out();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(youtube::stored_cookies());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
        EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(store.string() + ".broken")));
    }
    EXPECT_EQ(testsupport::log_entries_starting("WARN файл cookies входа не читается (").size(), 2u);
    ASSERT_TRUE(youtube::store_cookies(kSignedIn));
    EXPECT_EQ(youtube::stored_cookies(), youtube::netscape_cookies(kSignedIn));
}

class YoutubeLogin : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        lib::set_app(&app);
        youtube::set_login_address("http://127.0.0.1:9/signin");
    }
    void TearDown() override {
        // No sign-in thread may outlive the test's application handle.
        app.destroy_window(youtube::kLoginLabel);
        EXPECT_TRUE(wait_for_logins(reports));
        lib::set_app(nullptr);
    }

    bool wait_for_logins(std::size_t count) {
        return testsupport::FakeApp::wait_until([&] { return events.payloads("youtube:login").size() >= count; });
    }
    lib::WindowSpec opened() {
        EXPECT_TRUE(testsupport::FakeApp::wait_until([&] { return app.has_window(youtube::kLoginLabel); }));
        return app.built.back();
    }

    testsupport::FakeApp app;
    testsupport::EventRecorder events;
    std::size_t reports = 1;
};

TEST_F(YoutubeLogin, ASignInInTheWindowIsKeptSealed) {
    ASSERT_TRUE(testsupport::call_command("youtube_login", json::object()).resolved());
    const auto window = opened();
    EXPECT_EQ(window.label, "youtube-login");
    EXPECT_EQ(window.url, "http://127.0.0.1:9/signin");
    ASSERT_TRUE(window.site_cookie_file);
    const fs::path cookie_file = *window.site_cookie_file;
    EXPECT_TRUE(cookie_file.string().starts_with((env.root() / "tmp").string())) << cookie_file;

    // A second request while the window is open brings that window forward.
    ASSERT_TRUE(testsupport::call_command("youtube_login", json::object()).resolved());
    EXPECT_EQ(app.built.size(), 1u);
    EXPECT_EQ(app.actions(), (std::vector<std::string>{"show youtube-login", "focus youtube-login"}));

    testsupport::write_text(cookie_file, kSignedIn);
    app.destroy_window(youtube::kLoginLabel);
    ASSERT_TRUE(wait_for_logins(1));
    EXPECT_EQ(events.payloads("youtube:login")[0], (json{{"ok", true}, {"error", nullptr}}));
    EXPECT_EQ(youtube::stored_cookies(), youtube::netscape_cookies(kSignedIn));
    EXPECT_FALSE(fs::exists(cookie_file.parent_path())) << "the window's own data is removed";

    // The next window starts from the kept sign-in.
    ASSERT_TRUE(testsupport::call_command("youtube_login", json::object()).resolved());
    const auto again = opened();
    EXPECT_EQ(testsupport::read_text(*again.site_cookie_file), youtube::netscape_cookies(kSignedIn));
    reports = 2;
}

TEST_F(YoutubeLogin, ClosingBeforeSigningInKeepsNothing) {
    ASSERT_TRUE(testsupport::call_command("youtube_login", json::object()).resolved());
    const auto window = opened();
    testsupport::write_text(*window.site_cookie_file, ".youtube.com\tTRUE\t/\tFALSE\t0\tYSC\tx\n");
    app.destroy_window(youtube::kLoginLabel);
    ASSERT_TRUE(wait_for_logins(1));
    EXPECT_EQ(events.payloads("youtube:login")[0],
              (json{{"ok", false}, {"error", "Вход не выполнен: окно закрыто до входа в аккаунт"}}));
    EXPECT_FALSE(fs::exists(youtube::sealed_cookies_path()));
}

TEST_F(YoutubeLogin, AWindowThatCannotOpenIsReported) {
    app.build_error = "нет дисплея";
    ASSERT_TRUE(testsupport::call_command("youtube_login", json::object()).resolved());
    ASSERT_TRUE(wait_for_logins(1));
    EXPECT_EQ(events.payloads("youtube:login")[0],
              (json{{"ok", false}, {"error", "Не удалось открыть окно входа: нет дисплея"}}));
}

}  // namespace
