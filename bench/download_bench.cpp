// Download throughput: serves a 1 GiB file from a loopback server, fetches it
// with the verified download (hashing and writing while it streams) and sets
// the time against `sha256sum` of the same file. Prints the ratio.
//
//   velmora_download_bench [size in MiB, default 1024] [runs, default 3]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "models/download.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Fills one 1 MiB block at a time from a xorshift generator. `x` carries over from block to block,
// so the contents keep changing through the file, and the fixed seed gives the same bytes for the
// same size on every run.
void write_test_file(const fs::path& path, std::uint64_t mib) {
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    // The seed must not be zero: shifts and XORs of zero stay zero, and the file would be all
    // zeros.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t i = 0; i < mib; ++i) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof block[0]));
    }
}

// Runs sha256sum on the file; returns its digest and stores the time taken.
std::string sha256sum(const fs::path& file, double& secs) {
    const std::string cmd = "sha256sum '" + file.string() + "'";
    const auto t0 = Clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    // `secs` stays as the caller set it here; the empty string is what tells of the failure.
    if (!p) return {};
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    // Read after `pclose`, which waits for the command to end, so the time covers the whole
    // process, its start included.
    secs = seconds_since(t0);
    // The digest is the first 64 characters of the output, before the file name. Shorter output
    // gives a shorter string, which `main` rejects by its length.
    return std::string(buf, std::min<std::size_t>(n, 64));
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;

    // `mkdtemp` replaces the X's in place, so this has to be a writable string, and the paths
    // below can be built only after the call.
    std::string tmpl = (fs::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    const fs::path source = dir / "source.bin";
    const fs::path target = dir / "out" / "model.onnx";
    std::cout << "writing " << mib << " MiB test file in " << dir << "\n";
    write_test_file(source, mib);

    double hash_secs = 0;
    std::string digest = sha256sum(source, hash_secs);  // also warms the page cache
    if (digest.size() != 64) {
        std::cerr << "sha256sum failed\n";
        return 1;
    }

    testsupport::HttpServer server;
    testsupport::HttpReply reply;
    reply.body_file = source;
    server.route("/model.onnx", reply);

    // Start values above any real time, so the first run replaces both.
    double best_hash = 1e9, best_download = 1e9;
    for (int run = 0; run < runs; ++run) {
        double h = 0;
        sha256sum(source, h);
        best_hash = std::min(best_hash, h);

        // Each run starts without the file of the run before. In the first run there is nothing to
        // remove, which is not an error.
        fs::remove(target);
        const auto t0 = Clock::now();
        const auto result = models::download_verified({server.url("/model.onnx"), target, digest, "bench", {}});
        const double d = seconds_since(t0);
        if (!result) {
            std::cerr << "download failed: " << models::describe(result.error()) << "\n";
            return 1;
        }
        best_download = std::min(best_download, d);
        std::printf("run %d: sha256sum %.3f s, download_verified %.3f s\n", run + 1, h, d);
    }
    const double gib = static_cast<double>(mib) / 1024.0;
    std::printf("best: sha256sum %.3f s (%.2f GiB/s), download_verified %.3f s (%.2f GiB/s)\n", best_hash,
                gib / best_hash, best_download, gib / best_download);
    // Above 1 the download is slower: 0.60 s against 0.50 s prints 1.20. The two best times may
    // come from different runs.
    std::printf("ratio download/sha256sum: %.2f\n", best_download / best_hash);

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
