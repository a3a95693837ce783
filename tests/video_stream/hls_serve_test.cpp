/*
 * Asks the scheme handler for playlists and segments as the player would and checks status, type,
 * headers and body. Requests pass the window label check, then the path grammar, then the registry
 * lookup by id, and only then reach a playlist or a segment file, whose byte range is applied
 * last. The playlist arithmetic and the registry's eviction are also tested directly. The registry
 * is shared through free functions, so streams registered by one test can still be there in the
 * next.
 */
#include "video_stream/hls_serve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_env.h"
#include "video_stream/hls_playlist.h"
#include "video_stream/stream_registry.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_text;

constexpr const char* kId = "00000000000000aa";

// A registered stream of 4 segments whose seg0.ts (300 bytes) and seg7.ts
// already lie in its folder, so no ffmpeg is needed to serve them.
class HlsServe : public testsupport::TempEnvTest {
protected:
    // Runs before each test and registers the same id again, which must replace the earlier entry,
    // because that one points at a previous test's folder.
    void SetUp() override {
        dir = env.root() / "stream";
        std::string bytes;
        // The repeating alphabet makes neighbouring offsets differ, so a range that is off by one
        // byte returns visibly wrong content.
        for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
        write_text(dir / "seg0.ts", bytes);
        write_text(dir / "seg1.ts", "one");
        // Lies next to the stream folder, one level up, as the target that the path tests with
        // dots try to reach.
        write_text(env.root() / "secret.txt", "outside");
        video_stream::register_stream(kId, std::make_shared<video_stream::StreamInfo>(
                                                   video_stream::StreamInfo{dir / "src.mp4", dir, 7.0, 4, 720}));
    }
    // The label defaults to the one that is accepted, so the other tests exercise paths and ranges
    // without tripping the window check.
    static host::VideoResponse get(const std::string& path, const std::string& range = {},
                                   const std::string& label = "main") {
        return video_stream::scheme_handler({path, range, label});
    }
    fs::path dir;
};

TEST_F(HlsServe, OnlyTheMainWindowIsServed) {
    // The label has to match exactly: an empty one, another case and a trailing space are each
    // refused with an empty body.
    for (const char* label : {"", "Main", "capture-panel", "main "}) {
        const auto r = get(std::string("/") + kId + "/index.m3u8", {}, label);
        EXPECT_EQ(r.status, 403) << label;
        EXPECT_TRUE(r.body.empty()) << label;
    }
    EXPECT_EQ(get(std::string("/") + kId + "/index.m3u8").status, 200);
}

TEST_F(HlsServe, PathGrammar) {
    const std::string id = kId;
    // Two kinds of 404 are told apart by their text. 4294967296 does not fit 32 bits, so the name
    // itself is rejected, while 4294967295 parses and is merely past the end, as is seg4 when the
    // segments run from 0 to 3. Leading zeros are accepted, so seg001 serves seg1. An id in
    // capitals passes the grammar but matches no stream. An empty body in a row means the body is
    // not compared.
    const struct {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
            {"//" + id + "/index.m3u8", 200, ""},
            {id + "/index.m3u8", 200, ""},
            {"/" + id + "/index.m3u8/", 404, "нет такого"},
            {"/" + id + "/live.m3u8", 404, "нет такого"},
            {"/" + id + "/seg.ts", 404, "нет такого"},
            {"/" + id + "/seg-1.ts", 404, "нет такого"},
            {"/" + id + "/seg4294967296.ts", 404, "нет такого"},
            {"/" + id + "/seg1.mp4", 404, "нет такого"},
            {"/" + id + "/seg4294967295.ts", 404, "за концом ролика"},
            {"/" + id + "/seg4.ts", 404, "за концом ролика"},
            {"/" + id + "/seg001.ts", 200, "one"},
            {"/00000000000000AA/index.m3u8", 404, "поток закрыт"},
            {"/ffffffffffffffff/seg0.ts", 404, "поток закрыт"},
            {"/", 404, "нет такого"},
            {"", 404, "нет такого"},
            // Nothing outside the stream folder is reachable.
            {"/" + id + "/../secret.txt", 404, "нет такого"},
            {"/" + id + "/../../" + id + "/seg0.ts", 404, "нет такого"},
            {"/../" + id + "/seg0.ts", 404, "нет такого"},
            {"/" + id + "/seg1.ts/../../secret.txt", 404, "нет такого"},
            {"/" + id + "/seg0.ts\\..\\secret.txt", 404, "нет такого"},
            {"/" + id + "x/index.m3u8", 404, "нет такого"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(r.body, c.body) << c.path;
        }
        if (c.status == 404) {
            EXPECT_EQ(r.mime, "text/plain; charset=utf-8") << c.path;
        }
    }
}

TEST_F(HlsServe, PlaylistListsTheWholeVideo) {
    const auto r = get(std::string("/") + kId + "/index.m3u8");
    EXPECT_EQ(r.mime, "application/vnd.apple.mpegurl");
    EXPECT_EQ(r.body, video_stream::vod_playlist(4, 7.0));
    // Seven seconds in pieces of two give 2 + 2 + 2 + 1, so the fourth and last entry is one
    // second long.
    EXPECT_NE(r.body.find("#EXTINF:1.000,\nseg3.ts\n#EXT-X-ENDLIST\n"), std::string::npos);
}

TEST_F(HlsServe, RangesOfA300ByteSegment) {
    // A range that can't be used is ignored and the whole file goes out with 200, not with an
    // error status. That covers a start at 300, one past the last byte 299, a reversed range,
    // several ranges, and 18446744073709551616, which overflows 64 bits. An end beyond the file is
    // cut back: 100-99999 gives bytes 100 to 299, which is 200 bytes. A suffix longer than the
    // file yields all of it, still as 206.
    const struct {
        std::string range;
        int status;
        std::string content_range;
        std::size_t first, size;
    } cases[] = {
            {"", 200, "", 0, 300},
            {"bytes=0-", 206, "bytes 0-299/300", 0, 300},
            {"bytes=-500", 206, "bytes 0-299/300", 0, 300},
            {"bytes=100-99999", 206, "bytes 100-299/300", 100, 200},
            {"bytes=300-", 200, "", 0, 300},
            {"bytes=5-2", 200, "", 0, 300},
            {"Bytes=0-1", 200, "", 0, 300},
            {"bytes=0-1,5-6", 200, "", 0, 300},
            {"  bytes= 0 - 9 ", 206, "bytes 0-9/300", 0, 10},
            {"bytes=+3-4", 206, "bytes 3-4/300", 3, 2},
            {"bytes=-", 200, "", 0, 300},
            {"bytes=0-18446744073709551616", 200, "", 0, 300},
            {"bytes=1-2\x01", 200, "", 0, 300},  // bytes outside visible ASCII: no range
    };
    const std::string whole = testsupport::read_text(dir / "seg0.ts");
    for (const auto& c : cases) {
        const auto r = get(std::string("/") + kId + "/seg0.ts", c.range);
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.mime, "video/mp2t") << c.range;
        EXPECT_EQ(r.body, whole.substr(c.first, c.size)) << c.range;
        // A missing header reads as an empty string here, which is what the rows with status 200
        // expect.
        EXPECT_EQ(r.headers.count("content-range") ? r.headers.at("content-range") : "", c.content_range) << c.range;
        EXPECT_EQ(r.headers.at("accept-ranges"), "bytes") << c.range;
    }
}

TEST(HlsPlaylist, SegmentCountsAndLastLengths) {
    // A remainder under half a second gets no segment of its own: 4.49 stays at two, while 4.5
    // gets a third of 0.5 s. The dropped part isn't added to the last length, which stays 2.000. A
    // very short video still gets one segment, and a huge duration stops at the largest 32-bit
    // count.
    const struct {
        double duration;
        std::uint32_t segments;
        std::string last;
    } cases[] = {
            {4.0, 2, "#EXTINF:2.000,\nseg1.ts\n"},  {4.49, 2, "#EXTINF:2.000,\nseg1.ts\n"},
            {4.5, 3, "#EXTINF:0.500,\nseg2.ts\n"},  {0.3, 1, "#EXTINF:0.300,\nseg0.ts\n"},
            {7.0, 4, "#EXTINF:1.000,\nseg3.ts\n"},  {0.0005, 1, "#EXTINF:0.001,\nseg0.ts\n"},
            {5.25, 3, "#EXTINF:1.250,\nseg2.ts\n"}, {1e12, 4294967295u, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video_stream::segment_count(c.duration), c.segments) << c.duration;
        // The row with the saturated count has no expected ending, since building its playlist
        // would mean billions of entries.
        if (c.last.empty()) continue;
        const auto text = video_stream::vod_playlist(c.segments, c.duration);
        EXPECT_TRUE(text.ends_with(c.last + "#EXT-X-ENDLIST\n")) << text;
        EXPECT_TRUE(
                text.starts_with("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                                 "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                 "#EXT-X-INDEPENDENT-SEGMENTS\n#EXTINF:"));
    }
}

TEST(HlsRegistry, KeepsTheEightNewestAndReplacesTheSameId) {
    const auto info = std::make_shared<video_stream::StreamInfo>();
    // Two digits are appended to fourteen, giving ids of sixteen characters like the one used
    // above.
    const auto id = [](int i) { return "10000000000000" + std::to_string(10 + i); };
    // Nine new ids exceed the limit of eight by one, so the first is pushed out. Streams left by
    // earlier tests are older still and go before it, so they can't change the result.
    for (int i = 0; i < 9; ++i) video_stream::register_stream(id(i), info);
    EXPECT_EQ(video_stream::find_stream(id(0)), nullptr);
    for (int i = 1; i < 9; ++i) EXPECT_NE(video_stream::find_stream(id(i)), nullptr) << i;
    // Opening the oldest again makes it the newest: a tenth stream then pushes out id(2).
    video_stream::register_stream(id(1), info);
    video_stream::register_stream(id(9), info);
    EXPECT_NE(video_stream::find_stream(id(1)), nullptr);
    EXPECT_EQ(video_stream::find_stream(id(2)), nullptr);
}

}  // namespace
