/*
 * Compares the pages built into the program with the web folder of the source tree and checks how
 * a request becomes a file and a type. The expected bytes are read from disk at run time, so a
 * page edited without rebuilding the program fails here. Requests that match no page fall back to
 * the index page, while asking for the bytes of an unknown path gives nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/assets.h"
#include "support/temp_env.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
// Fixed when the tests are compiled, so they do not depend on the working directory.
const fs::path kWeb = fs::path(VELMORA_SOURCE_DIR) / "web";

TEST(EmbeddedPages, EveryFileOfTheFolderIsServedUnchanged) {
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kWeb))
        if (e.is_regular_file()) on_disk.push_back("/" + fs::relative(e.path(), kWeb).generic_string());
    // asset_paths() has to return its list sorted the same way, with a leading slash and forward
    // slashes.
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(shell::asset_paths(), on_disk);
    for (const auto& path : on_disk) {
        const auto bytes = shell::asset_bytes(path);
        ASSERT_TRUE(bytes) << path;
        // The leading slash is cut off because joining a path with an absolute one would drop kWeb
        // altogether.
        EXPECT_EQ(*bytes, testsupport::read_text(kWeb / path.substr(1))) << path;
    }
}

TEST(EmbeddedPages, RequestPathsResolveToAFileAndType) {
    const struct {
        const char* request;
        const char* served;
        const char* mime;
    } cases[] = {
            {"/", "/index.html", "text/html"},
            {"", "/index.html", "text/html"},
            {"/index.html", "/index.html", "text/html"},
            {"/call", "/call.html", "text/html"},
            {"/call/", "/call.html", "text/html"},
            {"/call.html", "/call.html", "text/html"},
            {"/%63all.html", "/call.html", "text/html"},
            {"/region", "/region.html", "text/html"},
            {"/src/app.js", "/src/app.js", "text/javascript"},
            {"src/capture.js", "/src/capture.js", "text/javascript"},
            {"/missing", "/index.html", "text/html"},
            {"/src", "/index.html", "text/html"},
            {"/SRC/app.js", "/index.html", "text/html"},
            {"/@bridge.js", "/index.html", "text/html"},
            {"/../etc/passwd", "/index.html", "text/html"},
    };
    // A path is decoded ("%63" is "c"), given its leading slash, freed of a trailing one and tried
    // with ".html". What still matches no file, such as a folder or a name in the wrong case, gets
    // the index page.
    for (const auto& c : cases) {
        const auto asset = shell::resolve_asset(c.request);
        ASSERT_TRUE(asset) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
        EXPECT_EQ(asset->mime, c.mime) << c.request;
        EXPECT_EQ(asset->bytes, testsupport::read_text(kWeb / asset->path.substr(1))) << c.request;
    }
}

TEST(EmbeddedPages, TypesFollowTheExtension) {
    const struct {
        const char* path;
        const char* mime;
    } cases[] = {
            {"/a.html", "text/html"},
            {"/a.js", "text/javascript"},
            {"/a.css", "text/css"},
            {"/a.svg", "image/svg+xml"},
            {"/a.png", "image/png"},
            {"/a.jpg", "image/jpeg"},
            {"/a.JPEG", "image/jpeg"},
            {"/a.woff2", "font/woff2"},
            {"/hls.LICENSE", "application/octet-stream"},
            {"/dir.v2/file", "application/octet-stream"},
    };
    // The extension is what follows the last dot of the file name, in either case: the dot in
    // "/dir.v2/file" belongs to the folder. Unknown extensions get the general binary type.
    for (const auto& c : cases) EXPECT_EQ(shell::mime_for(c.path), c.mime) << c.path;
}

TEST(EmbeddedPages, BridgeTravelsBesideThePages) {
    EXPECT_EQ(shell::bridge_source(),
              testsupport::read_text(fs::path(VELMORA_SOURCE_DIR) / "resources" / "bridge" / "bridge.js"));
    // The bridge script is not among the pages, so its name finds no bytes and its text is
    // available through bridge_source().
    EXPECT_FALSE(shell::asset_bytes("@bridge.js"));
}

}  // namespace
