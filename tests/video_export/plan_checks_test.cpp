/*
 * Runs export jobs through the checks made before rendering and compares the refusals word for
 * word. The table-driven cases start from one acceptable job, change it, and pass it through
 * read_job and then check_plan together with a made-up probe of a 10 s source. A refusal has two
 * texts, one for the user and a detail naming the value at fault, and both are compared. The later
 * tests call the picture, sprite, blur and filter checks directly. Many limits are tried on both
 * sides, so a bound moved by one shows up.
 */
#include <gtest/gtest.h>

#include "lib/base64.h"
#include "support/export_job.h"
#include "support/temp_env.h"
#include "video_export/intake.h"
#include "video_export/parse_filters.h"

namespace {

using nlohmann::json;
using namespace video_export;

// The numbers here are what the table's expectations lean on: crops are judged against 640×360 and
// segment ends against 10,000 ms.
ffmpeg::Probe source_10s() {
    ffmpeg::Probe p;
    p.width = 640;
    p.height = 360;
    p.unscaled_width = 640;
    p.duration_ms = 10'000;
    p.audio_channels = {2};
    return p;
}

// The starting job: 1000 ms at 30 fps, hence the 30 frames that the frame count cases expect.
json checked_job() { return testsupport::plain_job("k", "mp4", 30, 640, 360, 1000); }

// Gives a fixed word for an accepted value, so that a check which wrongly passes fails the
// comparison with a readable text instead of reading an error that is not there.
template <class T>
std::string detail_of(const Checked<T>& checked) {
    return checked ? "accepted" : checked.error().detail;
}

// The check's (user text, detail), or ("", "") when the plan passes.
std::pair<std::string, std::string> verdict(json j) {  // consumed by the reader
    // The two stages are told apart: a job that cannot even be read comes back with "read" in
    // place of the user text, so it is not mistaken for a refusal by check_plan.
    auto raw = read_job(j);
    if (!raw) return {"read", raw.error()};
    auto plan = check_plan(*raw, source_10s());
    if (plan) return {"", ""};
    return {plan.error().user, plan.error().detail};
}

// Segments of 2 ms with 2 ms between them. Even 2002 of them end at 8006 ms, inside the 10 s
// source, so the number of segments is the only limit they can meet.
json segments(std::size_t count) {
    json rows = json::array();
    for (std::size_t i = 0; i < count; ++i) rows.push_back(json::array({i * 4, i * 4 + 2}));
    return rows;
}

TEST(ExportPlanChecks, LimitsOfTheIntake) {
    const std::string old = kUserOld, big = kUserBig, plan = kUserPlan;
    const std::string changed = "Ролик изменился после правки — откройте её заново.";
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string user, detail;
    };
    const Case cases[] = {
            {"fps 5", [](json& j) { j["fps"] = 5; }, "", ""},
            {"fps 60", [](json& j) { j["fps"] = 60; }, "", ""},
            {"fps 4", [](json& j) { j["fps"] = 4; }, old, "fps 4"},
            {"fps 61", [](json& j) { j["fps"] = 61; }, old, "fps 61"},
            {"stage 4096",
             [](json& j) {
                 // A backdrop has to be as large as the stage, so one of 4096×4096 goes with it;
                 // otherwise the picture would be refused and not the limit tested.
                 j["stage"] = {{"w", 4096}, {"h", 4096}};
                 j["backdrop_png"] = testsupport::png_data_url(4096, 4096, false);
             },
             "", ""},
            {"stage 4098",
             [](json& j) {
                 // 4098 is even, so the upper bound alone refuses it; 641 in the next case is
                 // within the bound and fails for being odd.
                 j["stage"] = {{"w", 4098}, {"h", 360}};
             },
             old, "сцена 4098×360"},
            {"stage odd",
             [](json& j) {
                 j["stage"] = {{"w", 641}, {"h", 360}};
             },
             old, "сцена 641×360"},
            {"format MP4", [](json& j) { j["format"] = "MP4"; }, old, "формат MP4"},
            {"mp4 bad audio", [](json& j) { j["audio"] = "both"; }, old, "звук both"},
            {"gif bad audio",
             [](json& j) {
                 // The same audio value that an mp4 job is refused for passes here, since a GIF
                 // has no sound to choose.
                 j["format"] = "gif";
                 j["audio"] = "both";
             },
             "", ""},
            {"volume 200",
             [](json& j) {
                 j["volume"] = {{"mic", 200}};
             },
             "", ""},
            {"volume 201",
             [](json& j) {
                 // The detail lists all three volumes, with 100 for those the job leaves out; sys
                 // stands second and mix last.
                 j["volume"] = {{"sys", 201}};
             },
             old, "громкость 100 201 100"},
            {"volume -1",
             [](json& j) {
                 j["volume"] = {{"mix", -1}};
             },
             old, "громкость 100 100 -1"},
            {"filters array", [](json& j) { j["filters"] = json::array(); }, old, "фильтры звука: filters: не объект"},
            {"no segments", [](json& j) { j["segments"] = json::array(); }, "Нечего выгружать: всё вырезано.",
             "отрезков нет"},
            {"2001 segments", [](json& j) { j["segments"] = segments(2001); }, "", ""},
            {"2002 segments", [](json& j) { j["segments"] = segments(2002); }, big, "2002 отрезков"},
            {"slow-down",
             [](json& j) {
                 // The third number is the segment's length in the export. It may not exceed the
                 // source length, so 1000 ms stretched to 1001 is refused.
                 j["segments"] = json::array({json::array({0, 1000, 1001})});
             },
             plan, "отрезок 0: [0, 1000, 1001] после 0"},
            {"eightfold + 8",
             [](json& j) {
                 // Eightfold speed would make 1000 ms last 125. The check allows 8 ms of source
                 // for rounding: 124 × 8 + 8 = 1000 just passes, while 123 × 8 + 8 = 992 falls
                 // short.
                 j["segments"] = json::array({json::array({0, 1000, 124})});
                 j["fps"] = 30;
             },
             "", ""},
            {"beyond eightfold",
             [](json& j) {
                 j["segments"] = json::array({json::array({0, 1000, 123})});
             },
             plan, "отрезок 0: [0, 1000, 123] после 0"},
            {"mute 2",
             [](json& j) {
                 j["segments"] = json::array({json::array({0, 1000, 1000, 2})});
             },
             plan, "отрезок 0: [0, 1000, 1000, 2] после 0"},
            {"overlap",
             [](json& j) {
                 // The number after "после" is the end of the segment before, or 0 for the first
                 // one. A start at 999 lies before 1000 and so overlaps; equal values would merely
                 // touch.
                 j["segments"] = json::array({json::array({0, 1000}), json::array({999, 1500})});
             },
             plan, "отрезок 1: [999, 1500] после 1000"},
            {"1500 ms past the end",
             [](json& j) {
                 // The edit may reach 1500 ms past the probed end: 10,000 + 1500 passes, and one
                 // millisecond more is taken as a sign that the recording has changed.
                 j["segments"] = json::array({json::array({10000, 11500})});
             },
             "", ""},
            {"1501 ms past the end",
             [](json& j) {
                 j["segments"] = json::array({json::array({10000, 11501})});
             },
             changed, "правка до 11501 мс, ролик 10000 мс"},
            {"frames off by one", [](json& j) { j["frames"] = 31; }, plan, "кадров 31, по отрезкам 30"},
            {"frames right", [](json& j) { j["frames"] = 30; }, "", ""},
            {"no camera rows", [](json& j) { j["camera"] = json::array(); }, plan, "камера не с кадра 0"},
            {"camera outside",
             [](json& j) {
                 // The size fits, but x = 2 pushes the right edge to 642 in a picture 640 wide.
                 j["camera"] = json::array({json::array({0, 2, 0, 640, 360})});
             },
             changed, "камера, строка 0: 2,0 640×360 в кадре 640×360"},
            {"content without backdrop",
             [](json& j) {
                 // The video covers the left half of the stage, which leaves the other half with
                 // nothing to show unless there is a backdrop.
                 j["content"] = {{"x", 0}, {"y", 0}, {"w", 320}, {"h", 360}};
             },
             kUserLook, "фона нет, а видео не на всю сцену"},
            {"mask without alpha", [](json& j) { j["mask_png"] = testsupport::png_data_url(640, 360, false); },
             kUserLook, "маска: без альфы"},
            {"backdrop of the wrong size",
             [](json& j) { j["backdrop_png"] = testsupport::png_data_url(64, 36, false); }, kUserLook,
             "фон: 64×36 вместо 640×360"},
            {"ripples with five slots",
             [](json& j) {
                 // The number of slots is judged before the picture: "?" is no PNG, yet the detail
                 // speaks of five slots.
                 j["ripples"] = {{"png", "?"},
                                 {"slots", json::array({json::array(), json::array(), json::array(), json::array(),
                                                        json::array()})}};
             },
             plan, "слотов кругов 5"},
            {"ripples without slots",
             [](json& j) {
                 // With no slots there is nothing to draw, and the same unusable picture is let
                 // through.
                 j["ripples"] = {{"png", "?"}, {"slots", json::array()}};
             },
             "", ""},
            {"music name",
             [](json& j) {
                 j["music"] = json::array({{{"file", "a.mp3"}, {"at_ms", 0}, {"len_ms", 10}, {"volume", 50}}});
             },
             old, "музыка, блок 0: имя файла"},
            {"gif drops music",
             [](json& j) {
                 // The negative start and the volume of 500 do not matter either: music rows of a
                 // GIF job are dropped without being checked.
                 j["format"] = "gif";
                 j["music"] = json::array({{{"file", "a.mp3"}, {"at_ms", -5}, {"len_ms", 10}, {"volume", 500}}});
             },
             "", ""},
    };
    // Each case begins with a fresh job, so changes do not pile up. The expectations do not stop
    // the loop, and the case name in the message tells which row failed.
    for (const auto& c : cases) {
        auto j = checked_job();
        c.change(j);
        const auto [user, detail] = verdict(j);
        EXPECT_EQ(user, c.user) << c.what;
        EXPECT_EQ(detail, c.detail) << c.what;
    }
}

TEST(ExportPlanChecks, TwentyFourHoursAtSixtyFramesIsTheLongestEdit) {
    auto j = checked_job();
    j["fps"] = 60;
    j["segments"] = json::array({json::array({0, 86'400'000})});
    // Reading uses up its argument, so a copy is read and j stays whole for the second half of the
    // test.
    auto copy = j;
    auto raw = read_job(copy);
    ffmpeg::Probe day = source_10s();
    // The probe has to be as long as the edit, or the check for segments past the end of the
    // source would refuse it first.
    day.duration_ms = 86'400'000;
    auto plan = check_plan(*raw, day);
    ASSERT_TRUE(plan) << plan.error().detail;
    // 86,400 s × 60 fps = 5,184,000 frames, the largest count accepted.
    EXPECT_EQ(plan->frames, 5'184'000u);
    // 17 ms more are 1.02 frames, and a started frame counts as a whole one, hence 5,184,002 in
    // the detail.
    j["segments"] = json::array({json::array({0, 86'400'017})});
    copy = j;
    raw = read_job(copy);
    day.duration_ms = 86'400'017;
    plan = check_plan(*raw, day);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().detail, "5184002 кадров");
}

TEST(ExportPlanChecks, PicturesAreBase64PngHeadersOfTheRightKind) {
    const auto rgba = testsupport::png_data_url(32, 32, true);
    const auto payload = rgba.substr(rgba.find(',') + 1);
    EXPECT_TRUE(decode_png_layer(payload, 32, 32, true, "x")) << "bare base64";
    EXPECT_TRUE(decode_png_layer("  " + rgba + "\n", 32, 32, true, "x")) << "white space at the ends";
    // White space is trimmed at the ends only; a line break after the eighth character makes the
    // whole text invalid.
    const auto broken = "data:image/png;base64," + payload.substr(0, 8) + "\n" + payload.substr(8);
    EXPECT_EQ(detail_of(decode_png_layer(broken, 32, 32, true, "x")), "x: не base64");
    // Five characters: the padding sign follows a group of four that is already complete.
    EXPECT_EQ(decode_png_layer("data:image/png;base64,QUJD=", 32, 32, true, "x").error().detail, "x: не base64");
    const auto bytes = *strip_data_url(rgba);
    // A PNG's signature (8 bytes) and its complete IHDR chunk (25 bytes) make 33, the least from
    // which a size is read. One byte less is refused, though width and height are already there.
    EXPECT_FALSE(png_size(bytes.substr(0, 32)));
    EXPECT_TRUE(png_size(bytes.substr(0, 33)));
    EXPECT_EQ(detail_of(decode_png_layer(lib::base64_encode(bytes.substr(0, 32)), 32, 32, true, "x")), "x: не PNG");
    EXPECT_EQ(detail_of(decode_png_layer(rgba, 16, 32, true, "x")), "x: 32×32 вместо 16×32");
    // Sprites must be square and at most 1024 pixels wide. Colour type 6 is RGBA, so in the two
    // refusals below the size is at fault and not the alpha channel.
    EXPECT_TRUE(decode_sprite_png(testsupport::png_data_url(1024, 1024, true), "s"));
    EXPECT_EQ(detail_of(decode_sprite_png(testsupport::png_data_url(1025, 1025, true), "s")),
              "s: 1025×1025, тип цвета 6");
    EXPECT_EQ(detail_of(decode_sprite_png(testsupport::png_data_url(64, 32, true), "s")), "s: 64×32, тип цвета 6");
}

TEST(ExportPlanChecks, SpriteTracksHideKeysBelowTheFourthDecimal) {
    // A row is frame, x, y, size, alpha. To four decimals 0.00004 becomes 0 and hides the sprite,
    // while 0.00005 becomes 0.0001 and still shows it.
    const std::vector<FxRow> rows = {{0, 10, 20, 48, 1}, {5, 30, 40, 64, 0.00004}, {6, 50, 60, 32, 0.00005}};
    const auto t = check_fx_track(rows, 10, 640, "ореол");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->start_size, 48u);
    // A hidden key moves the sprite to x = 640, the width handed in, and keeps y and size of the
    // key before, not the 40 and 64 of its own row.
    EXPECT_EQ(t->keys[1].x, 640);
    EXPECT_EQ(t->keys[1].y, 20);
    EXPECT_EQ(t->keys[1].size, 48u);
    EXPECT_DOUBLE_EQ(t->keys[2].alpha, 0.0001);
    EXPECT_EQ(detail_of(check_fx_track({{0, 0, 0, 3, 1}}, 10, 640, "n")), "n, строка 0: размер");
    // Frames must rise strictly, so a repeated frame is refused as well as one going back.
    EXPECT_EQ(detail_of(check_fx_track({{1, 0, 0, 2, 1}, {1, 0, 0, 2, 1}}, 10, 640, "n")),
              "n, строка 1: кадр не по порядку или за концом");
    // With 10 frames the last valid one is 9.
    EXPECT_EQ(detail_of(check_fx_track({{10, 0, 0, 2, 1}}, 10, 640, "n")),
              "n, строка 0: кадр не по порядку или за концом");
    // A track without keys is valid and still has a usable start size.
    EXPECT_EQ(check_fx_track({}, 10, 640, "n")->start_size, 2u);
}

TEST(ExportPlanChecks, BlurSizesFollowTheRectangle) {
    // A row is first frame, end frame, x, y, width, height, kind and strength, checked against 100
    // frames and a 640×360 source.
    const auto blur = [](std::vector<std::int64_t> row) { return check_blur_runs({row}, 100, 640, 360).ok(); };
    // For kind 0 the greatest strength grows with the rectangle: 8×8 takes 1 but not 2, and 16×12
    // takes 2. Kind 1 has a lower bound instead: 2 passes on a 2×2 rectangle and 1 does not. There
    // is no kind 2.
    EXPECT_TRUE(blur({0, 10, 0, 0, 8, 8, 0, 1}));
    EXPECT_FALSE(blur({0, 10, 0, 0, 8, 8, 0, 2}));
    EXPECT_TRUE(blur({0, 10, 0, 0, 16, 12, 0, 2}));
    EXPECT_TRUE(blur({0, 10, 0, 0, 2, 2, 1, 2}));
    EXPECT_FALSE(blur({0, 10, 0, 0, 2, 2, 1, 1}));
    EXPECT_FALSE(blur({0, 10, 0, 0, 8, 8, 2, 1}));
    EXPECT_FALSE(blur({0, 10, 640, 0, 8, 8, 0, 1})) << "inside the stage but outside the source";
    // The end frame is exclusive, so 100 is allowed in an export of 100 frames.
    EXPECT_TRUE(blur({90, 100, 0, 0, 8, 8, 0, 1}));
}

TEST(ExportPlanChecks, FilterChainsByTrack) {
    EXPECT_EQ(parse_filters(json::array()).error(), "filters: не объект");
    EXPECT_EQ(parse_filters(json{{"foo", json::array()}, {"mic", 1}}).error(), "дорожка \"foo\"");
    EXPECT_EQ(parse_filters(json{{"mic", 1}}).error(), "mic: не массив");
    // A filter that is switched off is left out of the chain; this gain is accepted although it
    // has no db value.
    const auto off = parse_filters(json{{"sys", json::array({{{"id", "a1"}, {"type", "gain"}, {"on", false}}})}});
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->sys.empty());
    // A job that says nothing about filters is the same as one with empty chains.
    EXPECT_TRUE(parse_filters(std::nullopt)->mix.empty());
    // The export reads chains with the recording's own model: ranges are checked, kinds carry their values.
    EXPECT_EQ(parse_filters(json{{"mic", json::array({{{"id", "g"}, {"type", "gain"}, {"db", 31}}})}}).error(),
              "mic: фильтр 0: db = 31");
    const auto read = parse_filters(json{
            {"mix", json::array({{{"id", "g"}, {"type", "gain"}, {"db", -3}},
                                 {{"id", "v"}, {"type", "vst3"}, {"path", "/p.so"}, {"cid", std::string(32, 'a')}}})}});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->mix.size(), 2u);
    EXPECT_DOUBLE_EQ(std::get<live_filters::Gain>(read->mix[0].kind).db, -3);
    // The class id is brought to upper case on reading, and the chain keeps the order of the rows:
    // gain first, plugin second.
    EXPECT_EQ(std::get<live_filters::Plugin>(read->mix[1].kind).cid, std::string(32, 'A'));
}

}  // namespace
