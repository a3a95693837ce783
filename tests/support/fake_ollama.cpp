/*
 * Puts a small Python script named ollama on PATH and steers it through plain files in one folder.
 * The constructor writes the mode word and the script, then points PATH, OLLAMA_HOST and the
 * stored settings at one free port. When something later runs "ollama serve", the script appends
 * its pid to "starts", and go() creates the file that a waiting script polls for. The destructor
 * reads the pids back to kill what was started.
 */
#include "support/fake_ollama.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "config/config.h"
#include "support/http_server.h"

namespace testsupport {
namespace fs = std::filesystem;
namespace {

// Records its pid, then behaves as its mode says; gives up after a minute.
// Serving, it lists no models and answers every chat with "Да".
constexpr const char* kScript = R"(#!/usr/bin/python3
import http.server, os, sys, time
if sys.argv[1:] != ["serve"]:
    sys.exit(2)
here = os.path.dirname(os.path.abspath(__file__))
mode = open(os.path.join(here, "mode")).read().strip()
with open(os.path.join(here, "starts"), "a") as f:
    f.write("%d\n" % os.getpid())
if mode == "exits":
    sys.exit(1)
deadline = time.time() + 60
while mode in ("waits", "silent") and time.time() < deadline:
    if mode == "waits" and os.path.exists(os.path.join(here, "go")):
        break
    time.sleep(0.05)
host, port = os.environ["OLLAMA_HOST"].rsplit(":", 1)
class Tags(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"models":[]}'
        self.send_response(200 if self.path == "/api/tags" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b'{"message":{"content":"\xd0\x94\xd0\xb0"},"done":false}\n{"done":true,"done_reason":"stop"}\n'
        self.send_response(200 if self.path == "/api/chat" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer((host, int(port)), Tags)
server.timeout = 0.2
while time.time() < deadline:
    server.handle_request()
)";

// The words must match the ones the script compares with. "serves" matches none of them, so that
// script goes straight on to binding its port.
const char* mode_word(FakeOllama::Mode mode) {
    switch (mode) {
        case FakeOllama::Mode::Serves:
            return "serves";
        case FakeOllama::Mode::WaitsForGo:
            return "waits";
        case FakeOllama::Mode::Silent:
            return "silent";
        case FakeOllama::Mode::Exits:
            return "exits";
        case FakeOllama::Mode::NotRunnable:
            // The word does not matter here, because the script's interpreter never gets to run.
            break;
    }
    return "serves";
}

}  // namespace

FakeOllama::FakeOllama(TempEnv& env, Mode mode) : folder_(env.root() / "fake-ollama"), port_(closed_port()) {
    fs::create_directories(folder_);
    write_text(folder_ / "mode", mode_word(mode));
    // A script with an interpreter that does not exist: exec fails with ENOENT.
    std::string script = kScript;
    // The raw string starts right at "#!", so replacing the first 18 characters swaps exactly the
    // interpreter path.
    if (mode == Mode::NotRunnable)
        script.replace(0, std::string("#!/usr/bin/python3").size(), "#!/nonexistent/python3");
    write_text(folder_ / "ollama", script);
    fs::permissions(folder_ / "ollama", fs::perms::owner_all);
    env.set_env("PATH", folder_.string() + ":/usr/bin:/bin");
    env.set_env("OLLAMA_HOST", "127.0.0.1:" + std::to_string(port_));
    config::update([this](config::Config& settings) { config::set_path(settings, "ai.ollama.base_url", base_url()); });
}

FakeOllama::~FakeOllama() {
    // The pids come from the file rather than from child handles, so detached servers are reached
    // too. For one that has already ended, kill just fails.
    for (const int pid : starts()) ::kill(pid, SIGKILL);
}

std::string FakeOllama::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeOllama::go() { write_text(folder_ / "go", "go"); }

std::vector<int> FakeOllama::starts() const {
    std::vector<int> pids;
    // Before the first start there is no such file; the stream then fails at once and the result
    // is empty.
    std::ifstream in(folder_ / "starts");
    for (int pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Signal 0 delivers nothing and only checks that the pid exists, so an ended child that nobody has
// reaped still counts as alive.
bool FakeOllama::alive(int pid) { return ::kill(pid, 0) == 0; }

}  // namespace testsupport
