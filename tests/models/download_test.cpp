/*
 * Tests models::download_verified against small local servers: which failures are retried, how
 * redirects, time-outs and certificates are treated, and what is left on disk after success or
 * failure. The Download fixture replaces the retry pause with a recorder, so tests compare the
 * planned waits without spending the time. Its two target helpers give a path inside the models
 * folder and one outside, which decides whether a digest sidecar is written. The tests after the
 * fixture's cover error classification, the progress event and the building of hub addresses.
 */
#include "models/download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "lib/exit_flags.h"
#include "logs/log.h"
#include "models/manifest.h"
#include "models/sidecar.h"
#include "storage/fsutil.h"
#include "support/event_recorder.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::DownloadErrorKind;
using testsupport::HttpReply;
using testsupport::HttpServer;
using testsupport::read_text;
using testsupport::write_text;

// Computed independently of the code under test. Each byte gives two lower-case digits, high half
// first: 0xAB becomes "ab", so the 32 bytes of SHA-256 make 64 characters.
std::string sha256_hex(const std::string& data) {
    // The buffer has room for the longest digest the library knows; len then tells how much of it
    // was filled.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Bytes that differ from block to block, so a lost or repeated block shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // i * 131 alone repeats every 256 bytes, which would make all 65536-byte blocks equal. The
    // term i / 7919 shifts the values as the data goes on: byte 0 is 0, while byte 65536 is 0 + 8
    // = 8.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);
    return s;
}

// Returns whole lines in the order they were logged, so callers can count them and also check
// their level.
std::vector<std::string> log_lines_with(const std::string& needle) {
    std::vector<std::string> out;
    std::istringstream in(read_text(logs::log_path()));
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) out.push_back(line);
    return out;
}

// Every file in the folder whose name ends in ".tmp".
std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> out;
    // With an error code the iterator over a folder that does not exist is simply empty. Callers
    // may ask about a target whose folder was never created.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    return out;
}

// Keeps the pauses requested between attempts and undoes the process-wide test settings. Tests
// that make several downloads clear the list of pauses themselves.
class Download : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // Nothing sleeps here, so an exchange with pauses of 2 and 4 seconds finishes at once and
        // can still be compared exactly.
        models::set_retry_sleeper_for_tests([this](std::chrono::milliseconds d) { waits.push_back(d); });
    }
    void TearDown() override {
        // These settings are held outside the fixture, so a value left behind would reach the next
        // test.
        models::set_retry_sleeper_for_tests({});
        models::set_timeouts_for_tests(0ms, 0ms);
        models::set_ca_file_for_tests({});
        models::set_hf_base_url_for_tests({});
    }

    // Lies under the data folder's "models", where a pinned download also gets a sidecar.
    fs::path models_target(const std::string& name = "vocab.txt") const {
        return env.data_dir() / "models" / "asr" / "someone_model" / name;
    }
    // Lies outside the data folder's "models", for tests where the sidecar plays no part or must
    // not appear.
    fs::path outside_target(const std::string& name = "tool.bin") const { return env.root() / "downloads" / name; }

    // Leaving out the digest means an unpinned download, which is allowed but logged as a warning.
    // The label passed on is the same for all calls, so a test that checks the label builds its
    // request itself.
    lib::Result<void, models::DownloadError> fetch(const std::string& url, const fs::path& target,
                                                   std::optional<std::string> sha256 = std::nullopt,
                                                   models::ProgressFn progress = {}) {
        return models::download_verified(
                {url, target, std::move(sha256), "someone/model/file", std::move(progress), {}});
    }

    std::vector<std::chrono::milliseconds> waits;
};

// Which answers are retried, with which pauses, and what the call ends with.
TEST_F(Download, RetryTable) {
    const std::string body = pattern(5000);
    const std::string digest = sha256_hex(body);
    HttpReply short_body = HttpReply::ok(std::string(body, 0, 1000));
    // Announces 2000 bytes and sends 1000, which gives the numbers in the expected "1000 из 2000"
    // message.
    short_body.content_length = 2000;
    HttpReply reset = HttpReply::ok(body);
    // The connection is reset after 1500 bytes. That is a transport failure and is retried, unlike
    // the short body above, where the answer ends early without a reset.
    reset.reset_after = 1500;
    // The route points to itself, so following it never arrives at a file.
    HttpReply loop = HttpReply::redirect("/f");

    struct Case {
        const char* name;
        // When the list runs out, the last reply is repeated: "503 every time" lists one reply and
        // still expects three requests.
        std::vector<HttpReply> replies;
        bool ok;
        int hits;
        std::vector<std::chrono::milliseconds> waits;
        std::string error;  // start of the final error's text
        // Looked at for failing rows only; rows that end with a status code can leave it out.
        DownloadErrorKind kind = DownloadErrorKind::HttpStatus;
    };
    // Three attempts are the limit, with pauses of 2 and 4 seconds between them. Rows that must
    // not be retried still have a good reply in second place, so an unwanted retry would succeed
    // and be noticed. The redirect loop makes 11 requests, the first plus ten followed redirects,
    // and is not started again.
    const std::vector<Case> cases = {
            {"503 twice then 200",
             {HttpReply::code(503), HttpReply::code(503), HttpReply::ok(body)},
             true,
             3,
             {2s, 4s},
             ""},
            {"503 every time", {HttpReply::code(503)}, false, 3, {2s, 4s}, "сервер ответил кодом 503"},
            {"429 then 200", {HttpReply::code(429), HttpReply::ok(body)}, true, 2, {2s}, ""},
            {"500 then 502 then 200",
             {HttpReply::code(500), HttpReply::code(502), HttpReply::ok(body)},
             true,
             3,
             {2s, 4s},
             ""},
            {"reset mid-body then 200", {reset, HttpReply::ok(body)}, true, 2, {2s}, ""},
            {"reset mid-body every time",
             {reset},
             false,
             3,
             {2s, 4s},
             "связь с сервером прервалась",
             DownloadErrorKind::Transfer},
            {"404", {HttpReply::code(404, "nope"), HttpReply::ok(body)}, false, 1, {}, "сервер ответил кодом 404"},
            {"403", {HttpReply::code(403), HttpReply::ok(body)}, false, 1, {}, "сервер ответил кодом 403"},
            {"final 300 is not a file",
             {HttpReply::code(300, "pick one"), HttpReply::ok(body)},
             false,
             1,
             {},
             "сервер ответил кодом 300"},
            {"final 304 is not a file",
             {HttpReply::code(304), HttpReply::ok(body)},
             false,
             1,
             {},
             "сервер ответил кодом 304"},
            {"short body",
             {short_body, HttpReply::ok(body)},
             false,
             1,
             {},
             "загрузка оборвалась: получено 1000 из 2000 байт",
             DownloadErrorKind::Message},
            {"wrong digest",
             {HttpReply::ok(pattern(4999)), HttpReply::ok(body)},
             false,
             1,
             {},
             "контрольная сумма не совпала — компонент не установлен; повторите загрузку",
             DownloadErrorKind::Message},
            {"redirect loop",
             {loop},
             false,
             11,
             {},
             "слишком много перенаправлений",
             DownloadErrorKind::TooManyRedirects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row starts the hit count at zero and the list of replies at its
        // beginning.
        HttpServer server;
        server.route("/f", c.replies);
        waits.clear();
        const fs::path target = models_target();
        // A successful row leaves its file behind, which would spoil the check that a failing row
        // installs nothing.
        fs::remove(target);
        const auto result = fetch(server.url("/f"), target, digest);
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : models::describe(result.error()));
        EXPECT_EQ(server.hits("/f"), c.hits);
        EXPECT_EQ(waits, c.waits);
        EXPECT_TRUE(temp_files(target.parent_path()).empty());
        if (c.ok) {
            EXPECT_EQ(read_text(target), body);
        } else {
            EXPECT_FALSE(fs::exists(target));
            // rfind with position 0 tests how the text begins. The rest may vary, since status
            // errors go on with the server's address.
            EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
            EXPECT_EQ(result.error().kind(), c.kind);
        }
    }
}

TEST_F(Download, RetriesAreLoggedNamingTheNextAttempt) {
    HttpServer server;
    server.route("/dir/model.onnx", {HttpReply::code(503)});
    const auto result = fetch(server.url("/dir/model.onnx"), outside_target(), std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().status(), 503);
    const auto lines = log_lines_with("пробую ещё раз");
    // Three attempts give two lines, because a line is written when another attempt follows and
    // the last failure has none after it.
    ASSERT_EQ(lines.size(), 2u);
    // The log names the file by the end of the address: the target is called tool.bin and the
    // label ends in "file", yet "model.onnx" is expected.
    const std::string expected =
            "загрузка model.onnx: сервер ответил кодом 503: " + server.url("/dir/model.onnx") + " — пробую ещё раз (";
    EXPECT_NE(lines[0].find(expected + "2 из 3)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(expected + "3 из 3)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[0].find("WARN"), std::string::npos);
}

TEST_F(Download, NotFoundIsRecognisedAndNotRetried) {
    HttpServer server;
    server.route("/missing", HttpReply::code(404));
    const auto result = fetch(server.url("/missing"), outside_target());
    ASSERT_FALSE(result.ok());
    // "Not found" has a check of its own, apart from the one that decides about retries, so a
    // caller can tell an absent file from other failures.
    EXPECT_TRUE(models::is_not_found_error(result.error()));
    EXPECT_FALSE(models::is_retryable_error(result.error()));
    EXPECT_EQ(server.hits("/missing"), 1);
    EXPECT_TRUE(log_lines_with("пробую ещё раз").empty());
}

TEST_F(Download, TransportFailures) {
    // Refused connections are transient: three attempts.
    {
        const auto port = testsupport::closed_port();
        const auto result = fetch("http://127.0.0.1:" + std::to_string(port) + "/f", outside_target());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), DownloadErrorKind::Connect);
        // Two pauses stand for three attempts.
        EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2s, 4s}));
    }
    // A peer that never finishes the TLS set-up runs into the connection
    // time-out, which is retried too.
    {
        waits.clear();
        // The first value limits connecting and the second limits waiting for data. Three attempts
        // of 300 ms take about a second, well under the 10 seconds allowed below.
        models::set_timeouts_for_tests(300ms, 0ms);
        testsupport::SilentServer silent;
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = fetch("https://127.0.0.1:" + std::to_string(silent.port()) + "/f", outside_target());
        ASSERT_FALSE(result.ok());
        // Running out of time while connecting is reported as Connect, the kind that is retried,
        // and not as Timeout.
        EXPECT_EQ(result.error().kind(), DownloadErrorKind::Connect);
        EXPECT_NE(result.error().message().find("не ответил на подключение"), std::string::npos);
        EXPECT_EQ(waits.size(), 2u);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    }
    // A body that stops arriving runs into the wait limit: not retried, and
    // nothing is left behind.
    {
        waits.clear();
        // This also takes back the short connection limit from the block above.
        models::set_timeouts_for_tests(0ms, 300ms);
        HttpServer server;
        HttpReply slow = HttpReply::ok(pattern(200'000));
        // Part of the body arrives before the server falls silent for 20 seconds, so there is
        // unfinished data to clean up. Ending within 5 seconds shows that the 300 ms limit ended
        // the call and not the server.
        slow.stall_after = 70'000;
        slow.stall = 20s;
        server.route("/slow", slow);
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = fetch(server.url("/slow"), outside_target());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), DownloadErrorKind::Timeout);
        EXPECT_EQ(server.hits("/slow"), 1);
        EXPECT_TRUE(waits.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
        EXPECT_FALSE(fs::exists(outside_target()));
        EXPECT_TRUE(temp_files(outside_target().parent_path()).empty());
    }
}

TEST_F(Download, HttpsTrustsTheGivenCaAndRefusesAnUnknownOne) {
    HttpServer server(HttpServer::Scheme::Https);
    const std::string body = pattern(100'000);
    server.route("/model.onnx", HttpReply::ok(body));

    // No certificate authority has been given yet, so the server's certificate cannot be trusted.
    const auto untrusted = fetch(server.url("/model.onnx"), models_target("model.onnx"), sha256_hex(body));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind(), DownloadErrorKind::Tls);
    // A failed TLS set-up counts as a failure to connect: retried.
    EXPECT_EQ(waits.size(), 2u);
    // The failure comes before any HTTP request is sent, so the server has counted none.
    EXPECT_EQ(server.hits("/model.onnx"), 0);
    EXPECT_FALSE(fs::exists(models_target("model.onnx")));

    // Server, address, target and digest stay the same; the authority file is the one thing that
    // changes between refusal and success.
    models::set_ca_file_for_tests(server.ca_file());
    const auto trusted = fetch(server.url("/model.onnx"), models_target("model.onnx"), sha256_hex(body));
    ASSERT_TRUE(trusted.ok()) << models::describe(trusted.error());
    EXPECT_EQ(read_text(models_target("model.onnx")), body);
}

TEST_F(Download, RedirectsAreFollowed) {
    const std::string body = pattern(70'000);
    for (int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        HttpServer server;
        // The first hop uses a path and the second a full address, so both forms of redirect
        // target are covered for each status code.
        server.route("/a", HttpReply::redirect("/b", code));
        server.route("/b", HttpReply::redirect(server.url("/c"), code));
        server.route("/c", HttpReply::ok(body));
        const auto result = fetch(server.url("/a"), outside_target(), sha256_hex(body));
        ASSERT_TRUE(result.ok()) << models::describe(result.error());
        EXPECT_EQ(read_text(outside_target()), body);
        EXPECT_EQ(server.hits("/c"), 1);
    }
    // Ten redirects are followed; the eleventh answer may not be another one.
    HttpServer server;
    // /r0 to /r9 are ten redirects and /r10 is the file, eleven requests in all. Together with the
    // loop in RetryTable this fixes the limit from both sides.
    for (int i = 0; i < 10; ++i)
        server.route("/r" + std::to_string(i), HttpReply::redirect("/r" + std::to_string(i + 1)));
    server.route("/r10", HttpReply::ok(body));
    EXPECT_TRUE(fetch(server.url("/r0"), outside_target()).ok());
}

TEST_F(Download, FailedChecksLeaveTheOldTargetAndNoTemporaryFile) {
    const std::string fresh = pattern(300'000);
    HttpReply truncated = HttpReply::ok(std::string(fresh, 0, 150'000));
    // The announced 300000 bytes against the 150000 sent let the length check find the loss before
    // the digest is needed.
    truncated.content_length = fresh.size();
    HttpReply chunked_truncated = HttpReply::ok(std::string(fresh, 0, 150'000));
    chunked_truncated.chunked = true;
    struct Case {
        const char* name;
        HttpReply reply;
        std::string error;
    } cases[] = {
            {"digest mismatch", HttpReply::ok(pattern(300'001)), "контрольная сумма не совпала"},
            {"shorter than announced", truncated, "загрузка оборвалась: получено 150000 из 300000 байт"},
            // Without an announced length only the digest catches a cut body.
            {"chunked and cut", chunked_truncated, "контрольная сумма не совпала"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried without and with an existing file: it must neither create a target
        // nor touch the one already there.
        for (const bool had_old : {false, true}) {
            const fs::path target = models_target("encoder.onnx");
            // Removing first undoes the previous round, so had_old alone decides whether a file
            // exists.
            fs::remove(target);
            if (had_old) write_text(target, "old content");
            HttpServer server;
            server.route("/f", c.reply);
            const auto result = fetch(server.url("/f"), target, sha256_hex(fresh));
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message().rfind(c.error, 0), 0u) << result.error().message();
            EXPECT_EQ(server.hits("/f"), 1);
            EXPECT_EQ(fs::exists(target), had_old);
            if (had_old) {
                EXPECT_EQ(read_text(target), "old content");
            }
            EXPECT_TRUE(temp_files(target.parent_path()).empty());
            // A sidecar written here would hold the digest of content that was never installed.
            EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(target)));
        }
    }
}

TEST_F(Download, SuccessReplacesTheOldTargetAndWritesTheSidecar) {
    const std::string body = pattern(123'457);
    HttpServer server;
    server.route("/f", HttpReply::ok(body));
    const fs::path target = models_target("encoder.onnx");
    write_text(target, "old content");
    // A quarantined copy from an earlier failed verification is expected to go once a good file is
    // in place.
    write_text(target.string() + ".corrupt", "quarantined");

    // Letter case of the expected digest does not matter; the sidecar keeps it lower-case.
    ASSERT_TRUE(fetch(server.url("/f"), target, upper(sha256_hex(body))).ok());
    EXPECT_EQ(read_text(target), body);
    EXPECT_FALSE(fs::exists(target.string() + ".corrupt"));
    // The stamp is taken from the installed file after the download, so equality shows that the
    // sidecar describes the new file and not the replaced one. The sidecar holds the stamp on its
    // first line and the digest on its second.
    const auto stamp = models::sidecar_stamp(target);
    ASSERT_TRUE(stamp.ok());
    EXPECT_EQ(read_text(models::sha256_sidecar_path(target)), *stamp + "\n" + sha256_hex(body) + "\n");
    // The warning about a missing digest must not appear when one was given.
    EXPECT_TRUE(log_lines_with("без контрольной суммы").empty());
}

TEST_F(Download, SidecarOnlyForPinnedFilesInsideTheModelsFolder) {
    const std::string body = pattern(1000);
    HttpServer server;
    server.route("/f", HttpReply::ok(body));

    // The digest is given and correct, so the location alone is why no sidecar is written.
    ASSERT_TRUE(fetch(server.url("/f"), outside_target(), sha256_hex(body)).ok());
    EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(outside_target())));

    // A folder beside "models" whose name merely starts the same way.
    const fs::path lookalike = env.data_dir() / "models-old" / "x.onnx";
    ASSERT_TRUE(fetch(server.url("/f"), lookalike, sha256_hex(body)).ok());
    EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(lookalike)));

    // The opposite case: the right folder but no digest, so there is nothing to record although
    // the file is installed.
    ASSERT_TRUE(fetch(server.url("/f"), models_target(), std::nullopt).ok());
    EXPECT_EQ(read_text(models_target()), body);
    EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(models_target())));
}

TEST_F(Download, MissingDigestIsWarnedOncePerCallWithTheLabel) {
    HttpServer server;
    // The first answer forces a second attempt, so a warning written per attempt would show up
    // twice.
    server.route("/config.json", {HttpReply::code(503), HttpReply::ok("{}")});
    // Built by hand because the warning has to contain this label, which fetch() does not let a
    // test choose.
    const auto result = models::download_verified({server.url("/config.json"),
                                                   models_target("config.json"),
                                                   std::nullopt,
                                                   "onnx-community/whisper-base/config.json",
                                                   {},
                                                   {}});
    ASSERT_TRUE(result.ok());
    const auto lines = log_lines_with("без контрольной суммы");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN"), std::string::npos);
    EXPECT_NE(
            lines[0].find(
                    "загрузка без контрольной суммы: onnx-community/whisper-base/config.json не закреплён в манифесте"),
            std::string::npos);
}

TEST_F(Download, NothingStartsOnceTheProgramIsExiting) {
    HttpServer server;
    server.route("/f", HttpReply::ok(pattern(100)));
    lib::exiting.store(true);
    const auto result = fetch(server.url("/f"), models_target(), std::nullopt);
    // The flag is shared by the whole process. It is put back before the first ASSERT, since a
    // failing ASSERT leaves the test at once and later downloads would be refused.
    lib::exiting.store(false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "программа закрывается");
    EXPECT_EQ(server.hits("/f"), 0);
    // The exit check comes before the warning about the missing digest, so a refused download does
    // not log one.
    EXPECT_TRUE(log_lines_with("без контрольной суммы").empty());
    EXPECT_FALSE(fs::exists(models_target()));
}

TEST_F(Download, MalformedDigestFailsAtOnce) {
    const std::string body = pattern(1000);
    const std::string good = sha256_hex(body);
    // The first three variants have 63, 64 and 65 characters; the one of correct length starts
    // with "g", which is not a hexadecimal digit.
    for (const std::string& digest : {good.substr(1), "g" + good.substr(1), good + "0", std::string()}) {
        SCOPED_TRACE(digest);
        HttpServer server;
        server.route("/f", HttpReply::ok(body));
        const auto result = fetch(server.url("/f"), models_target(), digest);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), "некорректная контрольная сумма компонента");
        // The digest's form is judged after the request has been answered, so the server sees one
        // request. The failure is final and is not retried.
        EXPECT_EQ(server.hits("/f"), 1);
        EXPECT_FALSE(fs::exists(models_target()));
        EXPECT_TRUE(temp_files(models_target().parent_path()).empty());
    }
}

TEST_F(Download, TargetWithoutFileName) {
    HttpServer server;
    server.route("/f", HttpReply::ok("x"));
    // Appending "" leaves a trailing separator, and such a path has an empty file name.
    const auto result = fetch(server.url("/f"), env.root() / "downloads" / "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "missing file name");
    EXPECT_EQ(result.error().kind(), DownloadErrorKind::InvalidInput);
    // The request goes out before the missing name is noticed, and the error is not retried.
    EXPECT_EQ(server.hits("/f"), 1);
}

TEST_F(Download, EmptyAndChunkedBodies) {
    HttpServer server;
    server.route("/empty", HttpReply::ok(""));
    server.route("/nocontent", HttpReply::code(204));
    const std::string body = pattern(250'000);
    HttpReply chunked = HttpReply::ok(body);
    chunked.chunked = true;
    server.route("/chunked", chunked);
    HttpReply longer = HttpReply::ok(body);
    longer.content_length = 1000;  // more bytes than announced are kept; the digest decides
    server.route("/longer", longer);

    // Zero bytes are a valid download: the digest of no data matches and an empty file is
    // installed.
    ASSERT_TRUE(fetch(server.url("/empty"), outside_target("a"), sha256_hex("")).ok());
    EXPECT_EQ(fs::file_size(outside_target("a")), 0u);
    // A 204 answer has no body, but it is a success status, so it also produces an empty file.
    ASSERT_TRUE(fetch(server.url("/nocontent"), outside_target("b")).ok());
    EXPECT_EQ(fs::file_size(outside_target("b")), 0u);

    std::vector<std::uint64_t> announced;
    ASSERT_TRUE(
            fetch(server.url("/chunked"), outside_target("c"), sha256_hex(body), [&](std::uint64_t, std::uint64_t a) {
                announced.push_back(a);
            }).ok());
    EXPECT_EQ(read_text(outside_target("c")), body);
    // std::all_of is true for an empty range, so without this check the next line would pass even
    // if progress was never reported.
    ASSERT_FALSE(announced.empty());
    // A chunked answer announces no length; progress then reports the total as 0.
    EXPECT_TRUE(std::all_of(announced.begin(), announced.end(), [](auto a) { return a == 0; }));
}

TEST_F(Download, ProgressAfterEveryBlock) {
    const std::string body = pattern(1'000'000);
    HttpServer server;
    server.route("/f", HttpReply::ok(body));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    ASSERT_TRUE(fetch(server.url("/f"), outside_target(), sha256_hex(body), [&](std::uint64_t r, std::uint64_t a) {
                    calls.emplace_back(r, a);
                }).ok());
    // 1000000 / 65536 is 15 in whole numbers, so at least 15 reports are required. Reads may be
    // smaller than a block, so there is no upper limit.
    ASSERT_GE(calls.size(), body.size() / 65536);
    std::uint64_t previous = 0;
    for (const auto& [received, announced] : calls) {
        EXPECT_EQ(announced, body.size());
        // Strictly growing counts mean that no report is repeated and none is sent before data has
        // arrived.
        EXPECT_GT(received, previous);
        EXPECT_LE(received - previous, 65536u);
        previous = received;
    }
    EXPECT_EQ(calls.back().first, body.size());
}

TEST_F(Download, ProgressStartsAgainOnARetry) {
    const std::string body = pattern(400'000);
    HttpReply broken = HttpReply::ok(body);
    // The first attempt breaks off halfway, after its progress has already been reported.
    broken.reset_after = 200'000;
    HttpServer server;
    server.route("/f", {broken, HttpReply::ok(body)});
    std::vector<std::uint64_t> received;
    ASSERT_TRUE(fetch(server.url("/f"), outside_target(), sha256_hex(body), [&](std::uint64_t r, std::uint64_t) {
                    received.push_back(r);
                }).ok());
    // Finds the first place where the count falls, which is where the second attempt begins. The
    // iterator points at the higher value, so the one after it exists and is the new attempt's
    // first report.
    const auto drop = std::adjacent_find(received.begin(), received.end(), [](auto a, auto b) { return b < a; });
    ASSERT_NE(drop, received.end());
    // The second attempt fetches the whole file again. Its first report is therefore at most one
    // block and does not continue from the bytes received before the reset.
    EXPECT_LE(*(drop + 1), 65536u);
    EXPECT_EQ(received.back(), body.size());
    EXPECT_EQ(read_text(outside_target()), body);
}

TEST_F(Download, TakenTemporaryNamesAreSkipped) {
    const fs::path target = outside_target("tool.bin");
    fs::create_directories(target.parent_path());
    // Learn the counter's position, then occupy the next three names.
    const std::string probe = fsutil::next_temp_name(target).filename().string();
    const auto dash = probe.rfind('-');
    // std::stoull stops at the first character that is not a digit, so the ".tmp" ending does no
    // harm: "7.tmp" gives 7, and the names with 8, 9 and 10 are then occupied.
    const std::uint64_t next = std::stoull(probe.substr(dash + 1)) + 1;
    std::vector<fs::path> taken;
    for (std::uint64_t n = next; n < next + 3; ++n) {
        taken.push_back(target.parent_path() /
                        ("tool.bin." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp"));
        write_text(taken.back(), "someone else's");
    }
    HttpServer server;
    server.route("/f", HttpReply::ok("payload"));
    ASSERT_TRUE(fetch(server.url("/f"), target).ok());
    EXPECT_EQ(read_text(target), "payload");
    // The download has to move on to a free name; opening a taken one would overwrite or later
    // remove a file that belongs to someone else.
    for (const auto& t : taken) EXPECT_EQ(read_text(t), "someone else's");
}

TEST_F(Download, RequestCarriesNoExtraHeaders) {
    HttpServer server;
    server.route("/f", HttpReply::ok("x"));
    ASSERT_TRUE(fetch(server.url("/f"), outside_target()).ok());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
    // Without a range header the server sends the complete file, which fits attempts that start
    // from the beginning.
    EXPECT_EQ(seen[0].headers.count("range"), 0u);
    // at() throws when the header is absent, so this line also fails the test if no accept header
    // was sent.
    EXPECT_EQ(seen[0].headers.at("accept"), "*/*");
}

TEST(DownloadErrors, RetryClassification) {
    using K = DownloadErrorKind;
    // Builds an error from its causes, outermost first. Each cause holds a kind, an HTTP status, a
    // system error code and a text; the members that do not apply stay 0 or empty.
    const auto chain = [](std::vector<models::DownloadErrorCause> c) { return models::DownloadError{std::move(c)}; };
    // The rows mark the borders of the rule: 429 and 500 to 599 are retried, 400, 404 and 600 are
    // not. An Io cause is retried for a reset or aborted connection but not for a full disk. Two
    // rows put the deciding cause in second place, so both checks must search the whole chain.
    struct Case {
        const char* name;
        models::DownloadError error;
        bool retry;
        bool not_found;
    } cases[] = {
            {"429", chain({{K::HttpStatus, 429, {}, "x"}}), true, false},
            {"500", chain({{K::HttpStatus, 500, {}, "x"}}), true, false},
            {"599", chain({{K::HttpStatus, 599, {}, "x"}}), true, false},
            {"404", chain({{K::HttpStatus, 404, {}, "x"}}), false, true},
            {"400", chain({{K::HttpStatus, 400, {}, "x"}}), false, false},
            {"600", chain({{K::HttpStatus, 600, {}, "x"}}), false, false},
            {"connect", chain({{K::Connect, 0, {}, "x"}}), true, false},
            {"tls", chain({{K::Tls, 0, {}, "x"}}), true, false},
            {"transfer", chain({{K::Transfer, 0, {}, "x"}}), true, false},
            {"timeout", chain({{K::Timeout, 0, {}, "x"}}), false, false},
            {"redirects", chain({{K::TooManyRedirects, 0, {}, "x"}}), false, false},
            {"bad address", chain({{K::BadRequest, 0, {}, "x"}}), false, false},
            {"disk full", chain({{K::Io, 0, std::make_error_code(std::errc::no_space_on_device), "x"}}), false, false},
            {"reset deep in the chain",
             chain({{K::Message, 0, {}, "x"}, {K::Io, 0, std::make_error_code(std::errc::connection_reset), "y"}}),
             true, false},
            {"aborted", chain({{K::Io, 0, std::make_error_code(std::errc::connection_aborted), "x"}}), true, false},
            {"404 as a cause", chain({{K::Message, 0, {}, "x"}, {K::HttpStatus, 404, {}, "y"}}), false, true},
            {"plain message", chain({{K::Message, 0, {}, "контрольная сумма не совпала"}}), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(models::is_retryable_error(c.error), c.retry) << c.name;
        EXPECT_EQ(models::is_not_found_error(c.error), c.not_found) << c.name;
    }
    // The description joins the texts of all causes from the outside in, whatever their kinds.
    EXPECT_EQ(models::describe(chain({{K::Transfer, 0, {}, "a"}, {K::Message, 0, {}, "b"}, {K::Io, 0, {}, "c"}})),
              "a: b: c");
}

TEST(DownloadProgressEvent, PayloadHoldsExactlyTheFourMembers) {
    testsupport::EventRecorder recorder;
    models::emit_progress("asr", "vocab.txt", 10000, 10000);
    const auto events = recorder.all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "models:progress");
    EXPECT_EQ(events[0].label, "");
    // The whole payload is compared, so an additional member such as "retry_in" would fail the
    // test.
    EXPECT_EQ(events[0].payload,
              nlohmann::json::parse(R"({"part": "asr", "file": "vocab.txt", "done": 10000, "total": 10000})"));
    // Checked separately because the JSON library treats signed and unsigned numbers of the same
    // value as equal, so the comparison above would not notice the difference.
    EXPECT_TRUE(events[0].payload["done"].is_number_unsigned());
}

TEST(DownloadProgressEvent, AFailingBroadcastIsDropped) {
    // Stands for a broadcast that cannot be delivered. emit_progress has to keep the exception to
    // itself, or a display problem would end the download that reports its progress.
    const auto previous = events::set_sink([](const std::string&, const std::string&, const nlohmann::json&) {
        throw std::runtime_error("windows are gone");
    });
    EXPECT_NO_THROW(models::emit_progress("diar", "wespeaker.onnx", 1, 2));
    events::set_sink(previous);
}

TEST(HubAddress, PinnedRevisionAndManifestDigest) {
    // This test only builds addresses and sends nothing, so no server has to listen here.
    models::set_hf_base_url_for_tests("http://127.0.0.1:9");
    const std::string pinned = "onnx-community/whisper-base";
    // Release data as a verified release would carry it.
    auto pins = models::built_in_pins();
    pins.revisions.push_back({pinned, "0123456789abcdef0123456789abcdef01234567"});
    // Gives the matching manifest row a digest of the proper length, 32 + 32 = 64 hexadecimal
    // characters, and leaves the other rows as they are.
    for (auto& row : pins.manifest)
        if (row.repo == pinned && row.remote_file == "onnx/encoder_model_int8.onnx")
            row.sha256 = std::string(32, 'a') + std::string(32, 'b');
    models::set_pinned_data_for_tests(pins);
    const auto revision = models::pinned_revision(pinned);
    ASSERT_TRUE(revision.has_value());
    const auto resolved = models::hf_resolve_url(pinned, "onnx/encoder_model_int8.onnx");
    EXPECT_EQ(resolved.url,
              "http://127.0.0.1:9/onnx-community/whisper-base/resolve/" + *revision + "/onnx/encoder_model_int8.onnx");
    // Two absent digests would also compare equal, so the next line makes sure that there really
    // is one.
    EXPECT_EQ(resolved.sha256, models::manifest_digest(pinned, "onnx/encoder_model_int8.onnx"));
    EXPECT_TRUE(resolved.sha256.has_value());

    // A file of a pinned repository without a manifest row: pinned revision, no digest.
    const auto full = models::hf_resolve_url(pinned, "onnx/encoder_model.onnx");
    EXPECT_EQ(full.url,
              "http://127.0.0.1:9/onnx-community/whisper-base/resolve/" + *revision + "/onnx/encoder_model.onnx");
    EXPECT_FALSE(full.sha256.has_value());

    const auto other = models::hf_resolve_url("someone/whisper-tiny", "vocab.json");
    // A repository without a pinned revision falls back to the "main" branch and has no digest to
    // check against.
    EXPECT_EQ(other.url, "http://127.0.0.1:9/someone/whisper-tiny/resolve/main/vocab.json");
    EXPECT_FALSE(other.sha256.has_value());

    // This test does not use the Download fixture, so it takes back its own settings; the check
    // below then sees the default address again.
    models::set_pinned_data_for_tests(std::nullopt);
    models::set_hf_base_url_for_tests({});
    EXPECT_EQ(models::hf_base_url(), "https://huggingface.co");
}

}  // namespace
