#include "video_stream/frame_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "video_stream/hls_serve.h"
#include "video_stream/preview_copy.h"
#include "video_stream/raw_play.h"
#include "video_stream/stream_open.h"
#include "video_stream/stream_registry.h"

namespace {

namespace fs = std::filesystem;

TEST(JpegSplitter, CutsPicturesAtTheirEndMarkerWhereverTheBlocksBreak) {
    // A stuffed 0xFF byte inside, as the entropy-coded data has them.
    const std::string a(
            "\xFF\xD8"
            "aa\xFF\x00"
            "\xFF\xD9",
            8);
    const std::string b =
            "\xFF\xD8"
            "b"
            "\xFF\xD9";
    const std::string both = a + b;
    // Every place a read may end, the marker's two bytes split between reads included.
    for (std::size_t cut = 0; cut <= both.size(); ++cut) {
        video_stream::JpegSplitter split;
        auto pictures = split.feed(std::string_view(both).substr(0, cut));
        for (auto& p : split.feed(std::string_view(both).substr(cut))) pictures.push_back(p);
        EXPECT_EQ(pictures, (std::vector<std::string>{a, b})) << cut;
    }
}

class FrameSource : public testsupport::TempEnvTest {
protected:
    // Two seconds of red, then green: 300 frames at 30 per second, 20 s.
    fs::path clip() {
        const auto path = fs::canonical(env.root()) / "Запись.mp4";
        testsupport::make_media(
                {"-f", "lavfi", "-i",
                 "color=c=red:s=320x180:r=30:d=2[a];color=c=lime:s=320x180:r=30:d=18[b];[a][b]concat=n=2:v=1:a=0", "-f",
                 "lavfi", "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                 "300", "-c:a", "aac", "-shortest", path.string()});
        return path;
    }
    static host::VideoResponse get(const std::string& sid, const std::string& file) {
        return video_stream::scheme_handler({"/" + sid + "/" + file, {}, "main"});
    }
    // The middle pixel's colour of a JPEG, as ffmpeg decodes it.
    std::string colour_of(const std::string& jpeg) {
        const auto path = env.root() / "frame.jpg";
        testsupport::write_text(path, jpeg);
        const auto out = testsupport::run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-vf",
                                                   "crop=2:2,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        if (out.out.size() != 3) return "?";
        const auto r = static_cast<unsigned char>(out.out[0]), g = static_cast<unsigned char>(out.out[1]);
        return r > 180 && g < 80 ? "red" : g > 180 && r < 80 ? "green" : "other";
    }
    // The picture's height, as ffprobe reads the JPEG colour_of wrote last.
    int height_of_last() {
        const auto out = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=height",
                                                   "-of", "csv=p=0", (env.root() / "frame.jpg").string()});
        return std::atoi(out.out.c_str());
    }
};

TEST_F(FrameSource, FramesComeFromWhereThePageAsksAndTheSoundIsAFileOfItsOwn) {
    const auto source = clip();
    const auto opened = video_stream::open_frames(source.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->ms, 20000u);
    EXPECT_EQ(opened->width, 320u);
    EXPECT_EQ(opened->height, 180u);
    EXPECT_TRUE(opened->has_sound);
    // The frames answer before the sound is taken out: no copy of it yet.
    const auto copies = preview::cache_dir();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(copies, ec))
        EXPECT_EQ(entry.path().string().find(".sound."), std::string::npos) << entry.path();
    const auto sound = video_stream::frames_sound(source.string());
    ASSERT_TRUE(sound.ok()) << sound.error();
    EXPECT_NE(*sound, source);
    const auto probed = testsupport::run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                  "stream=codec_type", "-of", "csv=p=0", sound->string()});
    EXPECT_EQ(probed.out, "audio\n");
    // Asked again, the same copy.
    EXPECT_EQ(*video_stream::frames_sound(source.string()), *sound);

    struct Case {
        std::string file;
        int status;
        std::string colour;
        int height;
    };
    // In order: the start, a step on, a far seek, back before it, at the
    // height the page shows (an odd one evened, one taller than the video's
    // that shares the decoder of its own height), the last frame, past the end.
    const Case cases[] = {{"f0.jpg", 200, "red", 180},
                          {"f59.jpg", 200, "red", 180},
                          {"f450.jpg", 200, "green", 180},
                          {"f30.jpg", 200, "red", 180},
                          {"h90/f61.jpg", 200, "green", 90},
                          {"h91/f30.jpg", 200, "red", 90},
                          {"h1000/f450.jpg", 200, "green", 180},
                          {"f61.jpg", 200, "green", 180},
                          {"f599.jpg", 200, "green", 180},
                          {"f600.jpg", 404, "", 0},
                          {"h90/f600.jpg", 404, "", 0},
                          {"h0/f0.jpg", 404, "", 0},
                          {"h/f0.jpg", 404, "", 0},
                          {"seg0.ts", 404, "", 0},
                          {"f-1.jpg", 404, "", 0}};
    for (const auto& c : cases) {
        const auto r = get(opened->sid, c.file);
        EXPECT_EQ(r.status, c.status) << c.file << " " << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.mime, "image/jpeg") << c.file;
            EXPECT_EQ(colour_of(r.body), c.colour) << c.file;
            EXPECT_EQ(height_of_last(), c.height) << c.file;
        }
    }
    // One decoder for the stream, however often it was sought.
    EXPECT_LE(testsupport::children_named("ffmpeg").size(), 1u);
    // Another window gets nothing.
    EXPECT_EQ(video_stream::scheme_handler({"/" + opened->sid + "/f0.jpg", {}, "call"}).status, 403);
}

TEST_F(FrameSource, ADecoderStaysALittleAheadOfThePage) {
    const auto opened = video_stream::open_frames(clip().string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(get(opened->sid, "f0.jpg").status, 200);
    const auto running = testsupport::children_named("ffmpeg");
    ASSERT_EQ(running.size(), 1u);
    // Waiting for the page, it sleeps on its full pipe instead of decoding the
    // whole video: asleep for half a second on end. (Still decoding on a busy
    // machine, it is seen asleep too now and then, between its reads.)
    int asleep = 0;
    for (int i = 0; i < 400 && asleep < 10; ++i) {
        asleep = testsupport::process_state(running[0]) == 'S' ? asleep + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(asleep, 10) << "the decoder never stood still for half a second";
}

// The program's own pictures: raw ones of exactly the size asked, from a
// decoder of their own beside the page's JPEG one.
TEST_F(FrameSource, RawFramesComeAtTheSizeAskedBesideThePagesOwn) {
    const auto opened = video_stream::open_frames(clip().string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto stream = video_stream::find_stream(opened->sid);
    ASSERT_TRUE(stream);
    // The middle pixel, B G R in that order.
    const auto colour = [](const std::string& pixels, int w, int h) {
        const auto at = (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
        const auto b = static_cast<unsigned char>(pixels[at]), g = static_cast<unsigned char>(pixels[at + 1]),
                   r = static_cast<unsigned char>(pixels[at + 2]);
        return r > 180 && g < 80 && b < 80 ? "red" : g > 180 && r < 80 && b < 80 ? "green" : "other";
    };
    struct Case {
        std::uint32_t n, w, h;
        const char* colour;
    };
    // A size larger than the video's is scaled up, an odd one kept: the program shows it one to one.
    const Case cases[] = {{0, 160, 90, "red"},
                          {450, 160, 90, "green"},
                          {30, 160, 90, "red"},
                          {61, 640, 360, "green"},
                          {70, 563, 317, "green"}};
    for (const auto& c : cases) {
        auto got = video_stream::wait_for_raw_frame(opened->sid, *stream, c.n, c.w, c.h);
        const auto* pixels = std::get_if<std::shared_ptr<const std::string>>(&got);
        ASSERT_TRUE(pixels) << c.n;
        ASSERT_EQ((*pixels)->size(), std::size_t{c.w} * c.h * 4) << c.n;
        EXPECT_STREQ(colour(**pixels, static_cast<int>(c.w), static_cast<int>(c.h)), c.colour) << c.n;
    }
    // The page's JPEG frames meanwhile, from their own decoder, and the raw ones after them.
    const auto jpeg = get(opened->sid, "f30.jpg");
    EXPECT_EQ(jpeg.status, 200);
    EXPECT_EQ(colour_of(jpeg.body), "red");
    auto again = video_stream::wait_for_raw_frame(opened->sid, *stream, 62, 640, 360);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const std::string>>(again));
    EXPECT_STREQ(colour(*std::get<std::shared_ptr<const std::string>>(again), 640, 360), "green");
}

// The pictures a play hands over, with when they came.
class PlayedPictures {
public:
    video_stream::ShowRawPicture show(bool go_on = true) {
        return [this, go_on](std::uint32_t n, std::shared_ptr<const std::string> pixels) {
            std::lock_guard lock(lock_);
            got_.push_back({n, std::chrono::steady_clock::now(), pixels ? pixels->size() : 0});
            return go_on;
        };
    }
    struct Got {
        std::uint32_t n;
        std::chrono::steady_clock::time_point at;
        std::size_t bytes;
    };
    std::vector<Got> got() {
        std::lock_guard lock(lock_);
        return got_;
    }

private:
    std::mutex lock_;
    std::vector<Got> got_;
};

TEST_F(FrameSource, APlayShowsEachPictureAtItsTimeUntilItIsAskedAgainOrItsLifeEnds) {
    const auto opened = video_stream::open_frames(clip().string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto stream = video_stream::find_stream(opened->sid);
    ASSERT_TRUE(stream);
    const struct {
        double time, rate;
        std::uint32_t shown;
    } cases[] = {{0, 1, 0}, {5, 2, 150}};
    for (const auto& c : cases) {
        PlayedPictures played;
        const auto asked = std::chrono::steady_clock::now();
        const auto ticket = video_stream::claim_raw_play(opened->sid);
        ASSERT_TRUE(video_stream::play_raw(opened->sid, ticket, *stream, {asked, c.shown, c.time, c.rate, 160, 90},
                                           played.show())
                            .ok());
        std::this_thread::sleep_for(video_stream::kRawPlayLife + std::chrono::milliseconds(500));
        const auto got = played.got();
        // Most of the life's pictures came (a busy machine skips to the picture of its time), each
        // whole, in order, none before its time, and none after the play's life.
        const auto life_pictures = static_cast<std::size_t>(3 * 30 * c.rate);
        EXPECT_GE(got.size(), life_pictures / 2) << c.rate;
        std::uint32_t last = c.shown;
        for (const auto& g : got) {
            EXPECT_GT(g.n, last) << c.rate;
            last = g.n;
            EXPECT_EQ(g.bytes, 160u * 90 * 4);
            const double due = (g.n / 30.0 - c.time) / c.rate;
            EXPECT_GE(std::chrono::duration<double>(g.at - asked).count(), due - 0.002) << g.n;
            EXPECT_LE(g.at - asked, video_stream::kRawPlayLife + std::chrono::milliseconds(100)) << g.n;
        }
        EXPECT_LE(last, c.shown + life_pictures + 1) << c.rate;
        EXPECT_FALSE(video_stream::raw_play_current(opened->sid, ticket)) << "its life ended";
    }
}

TEST_F(FrameSource, APlayEndsAtTheNextAskAtTheStreamsEndAndWhenItsShowRefuses) {
    const auto opened = video_stream::open_frames(clip().string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto stream = video_stream::find_stream(opened->sid);
    ASSERT_TRUE(stream);
    const auto start = [&](PlayedPictures& played, std::uint32_t shown, bool go_on = true) {
        const auto ticket = video_stream::claim_raw_play(opened->sid);
        EXPECT_TRUE(video_stream::play_raw(opened->sid, ticket, *stream,
                                           {std::chrono::steady_clock::now(), shown, shown / 30.0, 1, 160, 90},
                                           played.show(go_on))
                            .ok());
        return ticket;
    };
    const auto wait_for = [](PlayedPictures& played, std::size_t n) {
        for (int i = 0; i < 300 && played.got().size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return played.got().size() >= n;
    };
    const auto last_of = [](PlayedPictures& played) {
        const auto got = played.got();
        return got.empty() ? 0u : got.back().n;
    };

    // Asked again (a pause's one picture): the pictures stop at once.
    PlayedPictures first;
    const auto ticket = start(first, 30);
    ASSERT_TRUE(wait_for(first, 3));
    const auto next = video_stream::claim_raw_play(opened->sid);
    EXPECT_FALSE(video_stream::raw_play_current(opened->sid, ticket));
    EXPECT_TRUE(video_stream::raw_play_current(opened->sid, next));
    const auto stopped_at = first.got().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(first.got().size(), stopped_at + 1) << "a picture already on its way at most";

    // An ask answered after a later one never starts.
    PlayedPictures late;
    EXPECT_TRUE(video_stream::play_raw(opened->sid, ticket, *stream,
                                       {std::chrono::steady_clock::now(), 60, 2, 1, 160, 90}, late.show())
                        .ok());

    // The last picture of the stream is its last.
    PlayedPictures ending;
    const auto count = video_stream::frame_count(*stream);
    start(ending, count - 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(last_of(ending), count - 1);

    // A show that refuses (its window gone) ends the play.
    PlayedPictures refused;
    start(refused, 90, false);
    ASSERT_TRUE(wait_for(refused, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(refused.got().size(), 1u);
    EXPECT_TRUE(late.got().empty());
}

}  // namespace
