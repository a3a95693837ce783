/*
 * Exercises models::ensure_ffmpeg end to end: archives built in memory are served by the fixture's
 * hub, and the results are read back from the bin folder under the data directory. A typical test
 * builds bytes with make_zip, hands them to serve_archive, which sets both the route and the
 * pinned digest, then calls ensure_ffmpeg and checks the tools, the temporary folder, the progress
 * events or the hit count. The pins must be applied before the call under test. The cases cover
 * name matching, hostile paths, damaged data, a wrong digest and concurrent callers.
 */
#include "models/ffmpeg_install.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <thread>

#include "models/models_fixture.h"

namespace {

namespace fs = std::filesystem;
using modeltest::blob;
using testsupport::read_text;
using testsupport::write_text;

using Entries = std::vector<std::pair<std::string, std::string>>;

class FfmpegInstall : public modeltest::HubTest {
protected:
    fs::path bin() const { return env.data_dir() / "bin"; }
    // The folder name carries the numeric user id, so the expected path depends on who runs the
    // test.
    fs::path temp_dir() const { return env.root() / "tmp" / ("velmora-" + std::to_string(::getuid())); }
    // Cuts the hub's base URL off the pinned URL, leaving the path used for routing and hit
    // counts. This relies on the pinned URL starting with that base.
    std::string archive_path() const { return pins.ffmpeg_archive.url.substr(hub.base_url().size()); }

    // A ZIP with these entries, stored uncompressed so a test can damage the bytes.
    std::string make_zip(const Entries& entries) {
        // The entry names must not be empty, because back() is called on each. A name ending in
        // '/' becomes a directory and its data is ignored.
        const fs::path file = env.root() / "made.zip";
        int err = 0;
        zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        EXPECT_NE(z, nullptr);
        for (const auto& [name, data] : entries) {
            // The final 0 means libzip neither frees nor copies the data. It reads the buffers
            // only in zip_close, so the entries must stay alive until then.
            zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
            const zip_int64_t idx = name.back() == '/' ? zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8)
                                                       : zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8);
            EXPECT_GE(idx, 0) << name << ": " << zip_strerror(z);
            // zip_file_add takes over the source when it succeeds, but zip_dir_add never sees it,
            // so the directory branch has to free it here.
            if (name.back() == '/') zip_source_free(src);
            else zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
        }
        EXPECT_EQ(zip_close(z), 0);
        const std::string bytes = read_text(file);
        fs::remove(file);
        return bytes;
    }

    // The digest is computed from the very bytes served, so even a deliberately damaged archive
    // passes the digest check. A test that wants a mismatch must change the pin afterwards.
    void serve_archive(const std::string& bytes) {
        hub.route(archive_path(), testsupport::HttpReply::ok(bytes));
        pins.ffmpeg_archive.sha256 = modeltest::sha256_hex(bytes);
        apply_pins();
    }

    static bool executable(const fs::path& p) {
        return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
    }
};

const std::string kFfmpeg = blob(40'000, 'f');
const std::string kFfprobe = blob(30'000, 'p');

TEST_F(FfmpegInstall, BothPresentMeansNoDownload) {
    // The contents are not real programs: the presence of both files is enough to skip the
    // download.
    write_text(bin() / "ffmpeg", "mine");
    write_text(bin() / "ffprobe", "mine too");
    ASSERT_TRUE(models::ensure_ffmpeg(true));
    EXPECT_TRUE(requested().empty());
    EXPECT_FALSE(fs::exists(temp_dir()));
    EXPECT_TRUE(progress().empty());
}

TEST_F(FfmpegInstall, UnpacksBothToolsWhateverTheSeparators) {
    // One tool is named with backslashes and the other with forward slashes, and both must be
    // found. The directory, ffplay and README entries must leave nothing in bin.
    const std::string zip = make_zip({
        {"ffmpeg-9.0.1-essentials_build/", ""},
        {"ffmpeg-9.0.1-essentials_build\\bin\\ffmpeg", kFfmpeg},
        {"ffmpeg-9.0.1-essentials_build/bin/ffprobe", kFfprobe},
        {"ffmpeg-9.0.1-essentials_build/bin/ffplay", "not wanted"},
        {"ffmpeg-9.0.1-essentials_build/README.txt", "docs"},
    });
    serve_archive(zip);
    const auto r = models::ensure_ffmpeg(true);
    ASSERT_TRUE(r) << r.error();

    EXPECT_EQ(read_text(bin() / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(read_text(bin() / "ffprobe"), kFfprobe);
    EXPECT_TRUE(executable(bin() / "ffmpeg"));
    EXPECT_TRUE(executable(bin() / "ffprobe"));
    std::vector<std::string> in_bin;
    for (const auto& e : fs::directory_iterator(bin())) in_bin.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(in_bin.begin(), in_bin.end());
    EXPECT_EQ(in_bin, (std::vector<std::string>{"ffmpeg", "ffprobe"}));
    // The archive is gone from the private temporary folder.
    EXPECT_TRUE(fs::is_empty(temp_dir()));
    // Exactly owner read, write and execute: any group or other bit fails the comparison.
    EXPECT_EQ(fs::status(temp_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto events = progress();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) {
        EXPECT_EQ(e.part, "ffmpeg");
        EXPECT_EQ(e.file, "ffmpeg");
        // Progress is measured in archive bytes, not in the size of the unpacked tools.
        EXPECT_EQ(e.total, zip.size());
    }
    EXPECT_EQ(events.back().done, zip.size());
}

TEST_F(FfmpegInstall, NamesMustMatchExactly) {
    struct Case {
        const char* what;
        Entries entries;
        std::string error;
        const char* extracted;  // the tool that stays, if any
    };
    // In the first case "FFmpeg" does not match, yet ffprobe is still unpacked and stays although
    // the call fails. In the last neither name matches, and the error names ffmpeg.
    const Case cases[] = {
        {"letter case differs", {{"bin/FFmpeg", kFfmpeg}, {"bin/ffprobe", kFfprobe}},
         "ffmpeg не найден в скачанном архиве", "ffprobe"},
        {"ffprobe missing", {{"bin/ffmpeg", kFfmpeg}, {"bin/ffprobe.txt", kFfprobe}},
         "ffprobe не найден в скачанном архиве", "ffmpeg"},
        {"Windows names", {{"bin/ffmpeg.exe", kFfmpeg}, {"bin/ffprobe.exe", kFfprobe}},
         "ffmpeg не найден в скачанном архиве", nullptr},
    };
    for (const auto& c : cases) {
        // Clears what the previous case unpacked; a leftover tool would spoil the existence checks
        // below.
        fs::remove_all(bin());
        serve_archive(make_zip(c.entries));
        const auto r = models::ensure_ffmpeg(false);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        for (const char* tool : {"ffmpeg", "ffprobe"})
            EXPECT_EQ(fs::exists(bin() / tool), c.extracted && std::string(c.extracted) == tool) << c.what << tool;
    }
    EXPECT_TRUE(progress().empty());  // no events without the gate
}

TEST_F(FfmpegInstall, NoEntryCanWriteOutsideTheToolsFolder) {
    // Both ffmpeg entries carry different data, which shows which one won. The entries ending in
    // ".." have no tool name as their last component and must not stop the install.
    serve_archive(make_zip({
        {"../../../../../../outside/ffmpeg", "first"},
        {"..\\..\\..\\escape\\ffprobe", kFfprobe},
        {"/absolute/ffmpeg", kFfmpeg},
        {"..", "dots"},
        {"bin/../..", "dots"},
    }));
    ASSERT_TRUE(models::ensure_ffmpeg(false));
    // Two entries end in "ffmpeg": both land in the tools folder, the later stays.
    EXPECT_EQ(read_text(bin() / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(read_text(bin() / "ffprobe"), kFfprobe);
    for (const auto& e : fs::recursive_directory_iterator(env.root())) {
        const std::string name = e.path().filename();
        if (name == "ffmpeg" || name == "ffprobe") {
            EXPECT_EQ(e.path().parent_path(), bin()) << e.path();
        }
    }
}

TEST_F(FfmpegInstall, OneMissingToolFetchesBothAgain) {
    write_text(bin() / "ffmpeg", "an older build");
    serve_archive(make_zip({{"b/ffmpeg", kFfmpeg}, {"b/ffprobe", kFfprobe}}));
    ASSERT_TRUE(models::ensure_ffmpeg(false));
    // The tool that was already there is overwritten too, not just the missing one added.
    EXPECT_EQ(read_text(bin() / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(hub.hits(archive_path()), 1);
}

TEST_F(FfmpegInstall, ADamagedEntryLeavesTheToolAsItWas) {
    write_text(bin() / "ffmpeg", "an older build");
    const std::string marker = "FFMPEG-CONTENT-" + blob(5000, 'z');
    std::string zip = make_zip({{"b/ffmpeg", marker}, {"b/ffprobe", kFfprobe}});
    // The marker can be found in the raw archive only because make_zip stores entries
    // uncompressed.
    const std::size_t at = zip.find(marker);
    ASSERT_NE(at, std::string::npos);
    // Offset 100 is past the 15-character prefix and inside the entry's data, so the ZIP headers
    // stay intact. XOR with a nonzero value always changes the byte, so the recorded CRC no longer
    // fits.
    zip[at + 100] ^= 0x55;  // the digest still matches: the archive was damaged before it was pinned
    serve_archive(zip);
    const auto r = models::ensure_ffmpeg(false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("CRC"), std::string::npos) << r.error();
    EXPECT_EQ(read_text(bin() / "ffmpeg"), "an older build");
    // A count of one also proves that ffprobe was not installed after ffmpeg failed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(bin())) ++files;
    EXPECT_EQ(files, 1u) << "no temporary file stays behind";

    // The archive stays after a failed unpack; the next call replaces it.
    serve_archive(make_zip({{"b/ffmpeg", kFfmpeg}, {"b/ffprobe", kFfprobe}}));
    ASSERT_TRUE(models::ensure_ffmpeg(false));
    EXPECT_EQ(read_text(bin() / "ffmpeg"), kFfmpeg);
    EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(FfmpegInstall, AnArchiveThatFailsItsDigestIsNeverOpened) {
    serve_archive(make_zip({{"b/ffmpeg", kFfmpeg}, {"b/ffprobe", kFfprobe}}));
    // Must follow serve_archive, which has just pinned the matching digest; the pins are then
    // applied again.
    pins.ffmpeg_archive.sha256 = std::string(64, 'a');
    apply_pins();
    const auto r = models::ensure_ffmpeg(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "контрольная сумма не совпала — компонент не установлен; повторите загрузку");
    EXPECT_FALSE(fs::exists(bin() / "ffmpeg"));
}

TEST_F(FfmpegInstall, TwoCallersShareOneDownload) {
    serve_archive(make_zip({{"b/ffmpeg", kFfmpeg}, {"b/ffprobe", kFfprobe}}));
    // Both results start as failures, so only a real success from each call can satisfy the
    // checks. Each thread writes its own variable, read only after the joins.
    lib::Result<void, std::string> a = lib::fail("not run"), b = lib::fail("not run");
    std::thread first([&] { a = models::ensure_ffmpeg(true); });
    std::thread second([&] { b = models::ensure_ffmpeg(false); });
    first.join();
    second.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // One hit is expected whether the calls overlap or run one after the other, since a late
    // caller finds both tools present.
    EXPECT_EQ(hub.hits(archive_path()), 1);
}

}  // namespace
