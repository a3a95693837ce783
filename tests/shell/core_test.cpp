/*
 * Drives shell::Core as a page would, with requests for commands, events, local files and video
 * streams, and with a fake host standing in for the windows. A request goes in through send or
 * core.handle with the page it comes from. Results are read from the response, from the actions
 * and scripts the host recorded, or from the calls the observer noted. The asset scope and the
 * video handler belong to the process, not to a core, so the fixture resets them around the tests.
 * Event tests that emit through events:: must install the core's event sink first.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "events/events.h"
#include "shell/asset_scope.h"
#include "shell/vlvideo.h"
#include "support/command_call.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::header;
using testsupport::ipc;
using testsupport::local_page;
using testsupport::send;

// As the page's encodeURIComponent does it.
std::string shell_test_encode(const std::string& in) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char because std::isalnum is undefined for negative values, which bytes of
    // Cyrillic text would be where char is signed. Such text is escaped byte by byte: "В" is D0 92
    // in UTF-8 and becomes "%D0%92".
    for (unsigned char c : in) {
        if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// Listeners a page asks for together, as the bridge sends them.
shell::Request listen(const std::vector<std::pair<std::string, std::uint64_t>>& listeners) {
    // Made an array explicitly, so an empty list of listeners is sent as [] and not as null.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [event, id] : listeners) entries.push_back({{"event", event}, {"handler", id}});
    return ipc("plugin:event|listen", {{"listeners", entries}});
}

// Gives each test a new core over a new fake host, and turns the scripts run in pages back into
// messages. Process-wide state is cleared both before and after a test, so a grant or handler left
// by one cannot change the outcome of another.
class ShellCore : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        testsupport::ensure_process_states();
        shell::clear_asset_scope();
        // Notes a call as page number and command, such as "2 app_version", so a test can see
        // which calls have run and in what order.
        core.set_call_observer([this](const shell::PageRef& from, const std::string& key) {
            std::lock_guard lock(calls_lock);
            calls.push_back(std::to_string(from.page) + " " + key);
        });
    }
    void TearDown() override {
        shell::clear_asset_scope();
        // An empty handler replaces the one a test installed; otherwise its lambda would go on
        // answering video requests in later tests.
        shell::set_vlvideo_handler({});
    }

    // Each script the core ran in a page, as the message the bridge receives.
    std::vector<std::pair<std::uint64_t, nlohmann::json>> messages() {
        std::vector<std::pair<std::uint64_t, nlohmann::json>> out;
        const std::string prefix = "window.__VL_IPC__ && window.__VL_IPC__.receive(JSON.parse(";
        for (const auto& s : host.scripts()) {
            // EXPECT is used since the ASSERT macros cannot stand in a function that returns a
            // value. A script with another opening is reported here before the cut below misreads
            // it.
            EXPECT_EQ(s.script.rfind(prefix, 0), 0u);
            // What remains between the prefix and the three closing characters is a string literal
            // that itself holds JSON.
            const auto literal = s.script.substr(prefix.size(), s.script.size() - prefix.size() - 3);
            // Parsed twice: the inner call turns the literal into its text, the outer one turns
            // that text into the message object.
            out.emplace_back(s.page, nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>()));
        }
        return out;
    }

    shell::Request get(shell::Scheme scheme, std::string path, std::string range = {}) {
        shell::Request r;
        r.scheme = scheme;
        r.path = std::move(path);
        // The header is left out altogether when no range is given, so the request asks for the
        // whole file.
        if (!range.empty()) r.headers.emplace_back("range", std::move(range));
        return r;
    }

    // Must stay above core: members are built in order of declaration, and core takes the host in
    // its initializer.
    testsupport::FakeHost host;
    shell::Core core{host, shell::http_transport()};
    std::mutex calls_lock;
    std::vector<std::string> calls;
};

TEST_F(ShellCore, ServesThePagesFromTheExecutable) {
    // The page is found by "/call", without the .html ending.
    const auto r = send(core, local_page(1, "call"), get(shell::Scheme::Page, "/call"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mime, "text/html");
    EXPECT_NE(r.body.find("<title>Созвон</title>"), std::string::npos);
}

TEST_F(ShellCore, CallsOfOnePageRunInSendOrderWhateverTheArrivalOrder) {
    // Four slots take five answers, as number 0 of both pages lands in answers[0]. The bodies are
    // equal, so it does not matter which one stays.
    std::vector<shell::Response> answers(4);
    std::vector<int> answered_in;
    auto call = [&](std::uint64_t page, int seq) {
        core.handle(local_page(page, "main"), ipc("app_version", {}, "seq=" + std::to_string(seq)),
                    [&, seq](shell::Response r) {
                        answers[seq] = r;
                        answered_in.push_back(seq);
                    });
    };
    call(1, 2);
    call(1, 1);
    call(2, 0);
    // Page 1 has sent numbers 2 and 1, but its number 0 is still awaited, so neither has run. Page
    // 2 has a count of its own and its number 0 runs at once.
    EXPECT_EQ(calls, (std::vector<std::string>{"2 app_version"}));
    call(1, 0);
    call(1, 3);
    // The first 0 is page 2's. Page 1's 0 then releases the waiting 1 and 2, and 3 finds its turn
    // already come. The check directly after the calls also requires the answers to be given
    // before handle returns.
    EXPECT_EQ(answered_in, (std::vector<int>{0, 0, 1, 2, 3}));
    EXPECT_EQ(calls.size(), 5u);
    for (const auto& a : answers) EXPECT_EQ(a.body, "\"3.8.0\"");
}

TEST_F(ShellCore, AnswersTellResultsFromRejections) {
    const auto ok = send(core, local_page(1, "main"), ipc("app_version"));
    EXPECT_EQ(ok.mime, "application/json");
    EXPECT_EQ(ok.body, "\"3.8.0\"");
    // The same origin that the bridge script gets as its pageOrigin.
    EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "http://vl.localhost");

    const auto refused = send(core, local_page(1, "main"), ipc("request_permission", {{"id", "x"}}));
    // The page tells a rejection by this type, since the body is JSON in both cases.
    EXPECT_EQ(refused.mime, "application/vnd.velmora.error+json");
    EXPECT_EQ(nlohmann::json::parse(refused.body), "неизвестное разрешение «x»");

    const auto unknown = send(core, local_page(1, "main"), ipc("plugin:menu|new"));
    EXPECT_EQ(nlohmann::json::parse(unknown.body), "Command plugin:menu|new not found");

    // With "raw=1" the body counts as bytes and not as JSON, so no argument can be looked up by
    // name and the refusal says why.
    auto raw = ipc("request_permission", {}, "raw=1");
    raw.body = std::string("\x01\x02", 2);
    EXPECT_EQ(nlohmann::json::parse(send(core, local_page(1, "main"), raw).body),
              "invalid args `id` for command `request_permission`: command request_permission expected a value for "
              "key id but the IPC call used a bytes payload");
}

// Arguments nested beyond the bound never reach a command, and neither do unreadable ones.
TEST_F(ShellCore, ArgumentsThatCannotBeReadAreRefusedBeforeTheCommand) {
    // Three ways to be unreadable: nesting 100000 levels deep, a number too large for a double,
    // and text that ends before its value. The body sizes of 200000, 13 and 7 bytes printed on
    // failure tell which one it was.
    for (const std::string& body : {std::string(100000, '[') + std::string(100000, ']'), std::string("{\"id\": 1e999}"),
                                    std::string("{\"id\": ")}) {
        auto req = ipc("request_permission");
        // Replaces only the body of a well-formed request, so the arguments are the one thing
        // wrong with it.
        req.body = body;
        const auto r = send(core, local_page(1, "main"), req);
        EXPECT_EQ(r.mime, "application/vnd.velmora.error+json");
        EXPECT_EQ(nlohmann::json::parse(r.body), "invalid JSON in the arguments of request_permission") << body.size();
    }
}

TEST_F(ShellCore, EventsReachOnlyPagesThatListen) {
    // Connects the events:: functions to this core; the emits below reach the pages through it.
    core.install_event_sink();
    const auto main = local_page(1, "main");
    const auto call_pill = local_page(2, "call", "/call.html");
    // The answer lists the listener ids that were accepted, in the order asked.
    ASSERT_EQ(send(core, main, listen({{"job:queued", 3}})).body, "[3]");
    ASSERT_EQ(send(core, call_pill, listen({{"call:state", 1}})).body, "[1]");

    events::emit("job:queued", {{"key", "/a.mp3"}});
    events::emit_to("main", "call:state", {{"elapsed_sec", 1}});  // nobody of "main" listens to it
    events::emit_to("call", "call:state", {{"elapsed_sec", 2}});
    events::emit("unheard", nullptr);
    const auto got = messages();
    // Four events were emitted and two scripts ran: the event for "main" that only "call" listens
    // to and the event without listeners cause none.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 1u);
    EXPECT_EQ(got[0].second,
              nlohmann::json(
                      {{"kind", "event"}, {"event", "job:queued"}, {"payload", {{"key", "/a.mp3"}}}, {"ids", {3}}}));
    EXPECT_EQ(got[1].first, 2u);
    EXPECT_EQ(got[1].second["payload"]["elapsed_sec"], 2);

    // Forgets the two scripts already checked, so the last expectation sees only what follows.
    host.clear();
    send(core, main, ipc("plugin:event|unlisten", {{"event", "job:queued"}, {"eventId", 3}}));
    // Drops the listeners of page 2 without an unlisten from it. With page 1's only listener taken
    // off above, neither of the next two events has a receiver.
    core.page_gone(2);
    events::emit("job:queued", nullptr);
    events::emit("call:state", nullptr);
    EXPECT_TRUE(host.scripts().empty());
}

TEST_F(ShellCore, ListenersAskedTogetherStandOrFailEachOnItsOwn) {
    core.install_event_sink();
    const auto main = local_page(1, "main");
    // In order: a good entry, a name with a space, a missing handler, a negative handler,
    // something that is not an object, and another good entry.
    const nlohmann::json entries = {{{"event", "job:queued"}, {"handler", 1}},
                                    {{"event", "job queued"}, {"handler", 2}},
                                    {{"event", "job:done"}},
                                    {{"event", "job:done"}, {"handler", -3}},
                                    7,
                                    {{"event", "job:done"}, {"handler", 4}}};
    const auto r = send(core, main, ipc("plugin:event|listen", {{"listeners", entries}}));
    // The answer keeps one place per entry, with null for a refused one, so the page can match
    // answers to listeners by position.
    EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse("[1, null, null, null, null, 4]"));

    // Shows that the answers match what was registered: job:done was asked for three times, but
    // only id 4 is told of it.
    events::emit("job:done", nullptr);
    events::emit("job:queued", nullptr);
    const auto got = messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second["ids"], nlohmann::json({4}));
    EXPECT_EQ(got[1].second["ids"], nlohmann::json({1}));

    // Here the request itself has the wrong shape, a lone listener without a list or a number
    // where the list belongs. The whole call is then rejected instead of being answered with
    // nulls.
    for (const auto& args :
         {nlohmann::json{{"event", "job:queued"}, {"handler", 1}}, nlohmann::json{{"listeners", 1}}}) {
        const auto refused = send(core, main, ipc("plugin:event|listen", args));
        EXPECT_EQ(refused.mime, "application/vnd.velmora.error+json");
        EXPECT_EQ(nlohmann::json::parse(refused.body), "invalid args for plugin:event|listen") << args.dump();
    }
}

TEST_F(ShellCore, ListenIsRefusedToWindowsWithoutEvents) {
    const auto r = send(core, local_page(4, "regionframe", "/frame.html"), listen({{"x", 1}}));
    EXPECT_EQ(nlohmann::json::parse(r.body), "Command plugin:event|listen not allowed by ACL");
    // Emitted on the core directly, so this test needs no event sink. The refused listener must
    // not have been kept.
    core.emit("", "x", nullptr);
    EXPECT_TRUE(host.scripts().empty());
}

TEST_F(ShellCore, WindowOperationsActOnTheCallingWindowOnly) {
    // The requests that carry a label name a window other than the caller. The recorded actions
    // below show the caller's own label, so that argument has no effect.
    const auto rec = local_page(1, "rec", "/rec.html");
    send(core, rec, ipc("plugin:window|start_dragging", {{"label", "main"}}));
    send(core, local_page(2, "campreview"),
         ipc("plugin:window|start_resize_dragging", {{"value", "SouthEast"}, {"label", "main"}}));
    const auto pos = send(core, local_page(3, "call"), ipc("plugin:window|outer_position", {{"label", "main"}}));
    // The position is signed: a window may stand partly beyond the left edge, here at x = -5.
    EXPECT_EQ(nlohmann::json::parse(pos.body), nlohmann::json({{"x", -5}, {"y", 40}}));
    send(core, local_page(4, "main"), ipc("window_minimize", {{"label", "call"}}));
    send(core, local_page(4, "main"), ipc("window_toggle_maximize"));
    EXPECT_EQ(host.actions(),
              (std::vector<std::string>{"rec start_dragging", "campreview start_resize_dragging SouthEast",
                                        "call outer_position", "main minimize", "main maximize"}));
}

TEST_F(ShellCore, DialogsAndTheOpener) {
    const auto main = local_page(1, "main");
    EXPECT_EQ(nlohmann::json::parse(
                      send(core, main, ipc("plugin:dialog|open", {{"options", {{"multiple", false}}}})).body),
              "/home/user/chosen.mp4");
    // A command that succeeds without a result answers with JSON null.
    EXPECT_EQ(send(core, main, ipc("plugin:opener|open_url", {{"url", "https://example.com"}})).body, "null");
    EXPECT_EQ(nlohmann::json::parse(
                      send(core, main, ipc("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})).body),
              "Not allowed to open url file:///etc/passwd");
    // The refused file address is absent here, so it was turned down before it reached the host.
    EXPECT_EQ(host.actions(), (std::vector<std::string>{"main open_dialog", "open_url https://example.com"}));
}

TEST_F(ShellCore, LocalFilesOnlyWhenAddedToTheScope) {
    const fs::path dir = env.root() / "home" / "Видео";
    testsupport::write_text(dir / "a b.mp4", "0123456789");
    testsupport::write_text(dir / "other.mp4", "secret");
    fs::create_symlink(dir / "a b.mp4", dir / "link.mp4");
    const auto main = local_page(1, "main");
    // The whole path is encoded as one piece, its slashes included, so the request path is one "/"
    // followed by "%2F...".
    const std::string encoded = "/" + shell_test_encode((dir / "a b.mp4").string());

    // The file exists, but nothing has been granted yet, so the answer is 403 and not 404.
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, encoded)).status, 403);
    ASSERT_TRUE(shell::allow_asset(dir / "link.mp4"));  // the link's target is what is granted
    auto whole = send(core, main, get(shell::Scheme::Asset, encoded));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    EXPECT_EQ(whole.mime, "application/octet-stream");

    // Both ends of a range count, so 2-5 gives four bytes. Below, "-3" means the last three bytes,
    // and 20 lies past the end of a ten-byte file, which gives 416.
    auto part = send(core, main, get(shell::Scheme::Asset, encoded, "bytes=2-5"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "2345");
    EXPECT_EQ(header(part, "Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, encoded, "bytes=-3")).body, "789");
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, encoded, "bytes=20-")).status, 416);

    // Exact paths: neither a sibling, nor the folder, nor a detour through "..".
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, "/" + shell_test_encode((dir / "other.mp4").string()))).status,
              403);
    EXPECT_FALSE(shell::allow_asset(dir));
    // The detour leads to the granted file and is answered, so the resolved path decides and not
    // its spelling. This path is also sent unencoded, which works as well.
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, (dir / ".." / "Видео" / "a b.mp4").string())).status, 200);
    EXPECT_EQ(send(core, main, get(shell::Scheme::Asset, "/" + shell_test_encode((dir / "other.mp4").string()))).status,
              403);

    // A remote page never reads local files.
    EXPECT_EQ(send(core, {9, "main", "https://example.com/"}, get(shell::Scheme::Asset, encoded)).status, 403);

    // The file is read and answered off the window's thread, which asks: a
    // file read whole may be large.
    std::promise<std::thread::id> answered_on;
    // Calls handle directly because the thread that runs the callback is what matters here.
    core.handle(main, get(shell::Scheme::Asset, encoded),
                [&answered_on](shell::Response) { answered_on.set_value(std::this_thread::get_id()); });
    // Taking the future after the request is sound even if the answer came first, as the promise
    // keeps its value.
    auto answered = answered_on.get_future();
    // The limit turns a lost answer into a failure; without the assert, get() below would wait for
    // it forever.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(answered.get(), std::this_thread::get_id());
}

TEST_F(ShellCore, VideoStreamsGoToTheHook) {
    const auto main = local_page(1, "main");
    // Without a handler installed a stream is simply not found.
    EXPECT_EQ(send(core, main, get(shell::Scheme::Video, "/s1/index.m3u8")).status, 404);
    shell::set_vlvideo_handler([](const shell::VideoRequest& r) {
        shell::VideoResponse v;
        v.status = 200;
        v.mime = "application/vnd.apple.mpegurl";
        // Echoes what the handler was given, so the check below shows a decoded path ("%20" became
        // a blank) and the range passed on as it was sent.
        v.body = r.path + "|" + r.range;
        return v;
    });
    const auto r = send(core, main, get(shell::Scheme::Video, "/s1/seg%201.ts", "bytes=0-"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "/s1/seg 1.ts|bytes=0-");
    EXPECT_EQ(send(core, {9, "main", "https://example.com/"}, get(shell::Scheme::Video, "/s1/index.m3u8")).status, 403);
}

TEST_F(ShellCore, BridgeAndDropsOnlyForTheProgramsOwnPages) {
    // The script's text is examined, not run: it must carry the window's label and the page
    // origin, and compare the document's own origin with the latter.
    const std::string script = core.bridge_script("capture-pick-1");
    EXPECT_NE(script.find("\"label\":\"capture-pick-1\""), std::string::npos);
    EXPECT_NE(script.find("\"pageOrigin\":\"http://vl.localhost\""), std::string::npos);
    EXPECT_NE(script.find("location.protocol + '//' + location.host !== config.pageOrigin"), std::string::npos);

    // The window shows a page from another site, so the paths of dropped files must not be passed
    // to it.
    core.drag_drop({3, "youtube-login", "https://accounts.example.com/"}, shell::DragKind::Drop, {"/home/u/a.mp4"}, {});
    EXPECT_TRUE(host.scripts().empty());
    core.drag_drop(local_page(1, "main"), shell::DragKind::Drop, {"/home/u/a.mp4"}, {10, 20});
    const auto got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, nlohmann::json({{"kind", "drag"},
                                             {"type", "drop"},
                                             {"paths", {"/home/u/a.mp4"}},
                                             {"position", {{"x", 10}, {"y", 20}}}}));
}

}  // namespace
