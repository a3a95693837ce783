// The sign-in window under the real WebKitGTK: a site that sets its account
// cookie leaves the program signed in, with the cookie kept sealed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "gui/probe_steps.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "test_paths.h"
#include "youtube/cookies.h"

namespace {

class SignIn : public testsupport::TempEnvTest {};

TEST_F(SignIn, TheSitesCookiesAreKeptOnceTheWindowCloses) {
    testsupport::HttpServer site;
    testsupport::HttpReply page;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"},
                    {"Set-Cookie", "LOGIN_INFO=from-the-site; Max-Age=3600; Path=/"}};
    page.body = "<!doctype html><title>Вход</title><p>Готово";
    site.route("/signin", page);

    const auto probe = testsupport::run_process({VELMORA_SIGNIN_PROBE, site.url("/signin")});
    ASSERT_EQ(probe.exit_code, 0) << probe.out << probe.err;
    auto steps = guitest::probe_steps(probe.out);
    EXPECT_EQ(steps["login"], (nlohmann::json{{"ok", true}, {"error", nullptr}}));
    const auto kept = youtube::stored_cookies();
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("\tLOGIN_INFO\tfrom-the-site\n"), std::string::npos) << *kept;
}

}  // namespace
