#include "peer_asr.h"

#include <cstdlib>
#include <utility>

#include "test_paths.h"

namespace peer {
namespace fs = std::filesystem;

namespace {

const fs::path kSources = fs::path(VELMORA_SOURCE_DIR) / "bench" / "asr_peer";

lib::Result<platform::ExitStatus> run_to_end(platform::ChildSpec launch) {
    launch.out = platform::ChildOutput::Inherit;
    launch.err = platform::ChildOutput::Inherit;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    return platform::wait_child(child->pid);
}

}  // namespace

lib::Status install(const fs::path& cache) {
    const fs::path folder = cache / "peer-node";
    std::error_code ec;
    if (fs::exists(folder / "node_modules" / "sherpa-onnx-node" / "package.json", ec)) return lib::Ok{};
    fs::create_directories(folder, ec);
    for (const char* name : {"package.json", "package-lock.json"}) {
        fs::copy_file(kSources / name, folder / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return lib::fail(std::string(name) + ": " + ec.message());
    }
    platform::ChildSpec npm;
    npm.program = "/usr/bin/env";
    npm.args = {"npm", "ci", "--no-audit", "--no-fund", "--prefix", folder.string()};
    auto status = run_to_end(std::move(npm));
    if (!status) return lib::fail(status.error());
    if (!status->success()) return lib::fail("npm ci: " + platform::describe(*status));
    return lib::Ok{};
}

lib::Result<Recogniser> Recogniser::start(const fs::path& cache, const std::string& kind, const fs::path& models,
                                          int threads, const fs::path& audio) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/env";
    launch.args = {"NODE_PATH=" + (cache / "peer-node" / "node_modules").string(),
                   "node",
                   (kSources / "peer.js").string(),
                   kind,
                   models.string(),
                   std::to_string(threads),
                   audio.string()};
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Inherit;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    Recogniser peer;
    peer.child_ = std::move(*child);
    auto ready = peer.line();
    if (!ready) return lib::fail(ready.error());
    if (*ready != "ready") return lib::fail("peer: " + *ready);
    return peer;
}

Recogniser::Recogniser(Recogniser&& other) noexcept
    : child_(std::move(other.child_)), pending_(std::move(other.pending_)) {
    other.child_.pid = 0;
}

Recogniser::~Recogniser() {
    if (child_.pid == 0) return;
    child_.in.reset();  // its input ends, and so does it
    (void)platform::wait_child(child_.pid);
}

lib::Result<std::string> Recogniser::line() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string out = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return out;
        }
        char buffer[256];
        auto got = platform::read_some(child_.out, buffer, sizeof buffer);
        if (!got) return lib::fail(got.error());
        if (*got == 0) return lib::fail("peer ended");
        pending_.append(buffer, *got);
    }
}

lib::Result<Run> Recogniser::run() {
    if (auto sent = platform::write_all(child_.in, "run\n", 4); !sent) return lib::fail(sent.error());
    auto answer = line();
    if (!answer) return lib::fail(answer.error());
    char* end = nullptr;
    Run out;
    out.seconds = std::strtod(answer->c_str(), &end);
    out.tokens = static_cast<std::size_t>(std::strtoull(end, nullptr, 10));
    return out;
}

}  // namespace peer
