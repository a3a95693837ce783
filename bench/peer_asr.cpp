/*
 * Runs speech recognition and diarization in separate node processes, so the bench can ask them
 * for figures over pipes. install() puts the node packages into the cache, where the scripts
 * started later look for them. Each start() launches a script, waits for its "ready" line and
 * hands the process to an object that owns it. From then on, every run() writes one "run" line and
 * reads one line back; the destructor closes the child's input and waits for it to end.
 */
#include "peer_asr.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "test_paths.h"

namespace peer {
namespace fs = std::filesystem;

namespace {

const fs::path kSources = fs::path(VELMORA_SOURCE_DIR) / "bench" / "asr_peer";

// A returned status only means the wait worked; the caller still has to check success() for the
// exit code.
lib::Result<platform::ExitStatus> run_to_end(platform::ChildSpec launch) {
    launch.out = platform::ChildOutput::Inherit;
    launch.err = platform::ChildOutput::Inherit;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    return platform::wait_child(child->pid);
}

// One line of the child's output, without its end; pending holds what was
// read past it.
lib::Result<std::string> read_line(platform::Child& child, std::string& pending) {
    for (;;) {
        // Looks in pending before reading, since one read may bring several lines: with
        // "ready\n0.5" in it, "ready" is returned and "0.5" stays for the next call.
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string out = pending.substr(0, end);
            pending.erase(0, end + 1);
            return out;
        }
        char buffer[256];
        auto got = platform::read_some(child.out, buffer, sizeof buffer);
        if (!got) return lib::fail(got.error());
        // End of output before a newline is an error, even when pending holds part of a line.
        if (*got == 0) return lib::fail("peer ended");
        pending.append(buffer, *got);
    }
}

// The peer's script in a node process of its own that has said "ready".
lib::Result<platform::Child> start_script(const fs::path& cache, const char* script, std::vector<std::string> args,
                                          std::string& pending) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/env";
    // env sets NODE_PATH and then finds node through PATH. The script lies in the source tree,
    // outside the cache, so node would not reach the cache's node_modules by walking up from the
    // script's folder.
    launch.args = {"NODE_PATH=" + (cache / "peer-node" / "node_modules").string(), "node",
                   (kSources / script).string()};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    launch.err = platform::ChildOutput::Inherit;
    auto child = platform::spawn_child(launch);
    if (!child) return lib::fail(child.error());
    auto ready = read_line(*child, pending);
    if (!ready || *ready != "ready") {
        // The input is closed before the wait; a script still waiting for commands would otherwise
        // never end, and neither would the wait.
        child->in.reset();
        (void)platform::wait_child(child->pid);
        return lib::fail("peer: " + (ready ? *ready : ready.error()));
    }
    return std::move(*child);
}

}  // namespace

lib::Status install(const fs::path& cache) {
    const fs::path folder = cache / "peer-node";
    std::error_code ec;
    // An installed package ends the work here, so later calls neither copy files nor run npm.
    if (fs::exists(folder / "node_modules" / "sherpa-onnx-node" / "package.json", ec)) return lib::Ok{};
    fs::create_directories(folder, ec);
    for (const char* name : {"package.json", "package-lock.json"}) {
        // npm ci needs the lock file beside package.json, and installs exactly the releases it
        // lists.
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
    Recogniser peer;
    // Bytes read past "ready" land in the object's own pending_, so the first run() still sees
    // them.
    auto child = start_script(cache, "peer.js", {kind, models.string(), std::to_string(threads), audio.string()},
                              peer.pending_);
    if (!child) return lib::fail(child.error());
    peer.child_ = std::move(*child);
    return peer;
}

Recogniser::Recogniser(Recogniser&& other) noexcept
    : child_(std::move(other.child_)), pending_(std::move(other.pending_)) {
    // With pid 0 the moved-from object's destructor returns at once, so the child is waited for by
    // its new owner alone.
    other.child_.pid = 0;
}

Recogniser::~Recogniser() {
    if (child_.pid == 0) return;
    child_.in.reset();  // its input ends, and so does it
    (void)platform::wait_child(child_.pid);
}

lib::Result<std::string> Recogniser::line() { return read_line(child_, pending_); }

lib::Result<Run> Recogniser::run() {
    if (auto sent = platform::write_all(child_.in, "run\n", 4); !sent) return lib::fail(sent.error());
    auto answer = line();
    if (!answer) return lib::fail(answer.error());
    char* end = nullptr;
    Run out;
    out.seconds = std::strtod(answer->c_str(), &end);
    // strtod leaves end just past the seconds, and the count is read from there: "1.25 42" gives
    // 1.25 and 42.
    out.tokens = static_cast<std::size_t>(std::strtoull(end, nullptr, 10));
    return out;
}

lib::Result<Diarizer> Diarizer::start(const fs::path& cache, const fs::path& models, int threads, float threshold,
                                      const fs::path& audio) {
    Diarizer peer;
    char limit[32];
    // Nine significant digits bring any float back unchanged when parsed as one: 0.1f is sent as
    // 0.100000001.
    std::snprintf(limit, sizeof limit, "%.9g", static_cast<double>(threshold));
    auto child = start_script(cache, "diar.js", {models.string(), std::to_string(threads), limit, audio.string()},
                              peer.pending_);
    if (!child) return lib::fail(child.error());
    peer.child_ = std::move(*child);
    return peer;
}

Diarizer::Diarizer(Diarizer&& other) noexcept : child_(std::move(other.child_)), pending_(std::move(other.pending_)) {
    other.child_.pid = 0;
}

Diarizer::~Diarizer() {
    if (child_.pid == 0) return;
    child_.in.reset();
    (void)platform::wait_child(child_.pid);
}

lib::Result<Diarization> Diarizer::run() {
    if (auto sent = platform::write_all(child_.in, "run\n", 4); !sent) return lib::fail(sent.error());
    auto answer = read_line(child_, pending_);
    if (!answer) return lib::fail(answer.error());
    Diarization out;
    // All five fields must parse, in this order; otherwise the whole line becomes the error text,
    // so a message printed by the script in place of figures reaches the caller.
    if (std::sscanf(answer->c_str(), "%lf %zu %zu %llu %llu", &out.seconds, &out.speakers, &out.segments, &out.rest_kib,
                    &out.peak_kib) != 5)
        return lib::fail("peer: " + *answer);
    return out;
}

}  // namespace peer
