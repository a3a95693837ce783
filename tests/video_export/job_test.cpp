/*
 * Checks how an export job in JSON is turned into a typed record, and with which words a malformed
 * one is refused. Each case starts from a valid job and spoils one thing, so the expected message
 * can be traced to that change. Records may be written as objects or as positional arrays, and
 * both forms share the same rules for defaults, nulls and types. Reading is concerned with shape
 * alone: a negative frame count passes read_job. The size guard sits in parse_job, in front of the
 * reading.
 */
#include "video_export/job.h"

#include <gtest/gtest.h>

#include "support/export_job.h"

namespace {

using nlohmann::json;
using video_export::read_job;

// Builds a fresh valid job on every call, so a test can change its copy without affecting the
// next.
json job() { return testsupport::plain_job("k", "mp4", 30, 640, 360, 1000); }

TEST(ExportJob, SizeGuardCountsTheCompactFormUpToExactly64MiB) {
    // {"k":"…"} is 8 bytes around the string.
    EXPECT_TRUE(video_export::compact_size_fits(json{{"k", std::string(video_export::kJobSizeLimit - 8, 'a')}},
                                                video_export::kJobSizeLimit));
    // One byte more than the case above, which fills the limit exactly: the limit itself is still
    // allowed.
    EXPECT_FALSE(video_export::compact_size_fits(json{{"k", std::string(video_export::kJobSizeLimit - 7, 'a')}},
                                                 video_export::kJobSizeLimit));
    auto big = job();
    // The string alone is as long as the whole limit, so the job exceeds it whatever else it
    // holds. The unknown key serves only to add bytes, and the answer must be about the size.
    big["unknown"] = std::string(video_export::kJobSizeLimit, 'a');
    const auto parsed = video_export::parse_job(big);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Правка слишком большая для выгрузки.");
}

TEST(ExportJob, ReadingRefusesWithTheFirstFailingMessage) {
    // change edits a valid job in place and message is the complete error text; what only labels a
    // failure.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string message;
    };
    // Integers are strict: 30.0 is refused although its value is whole, and 2^63 is one more than
    // a signed 64-bit number can hold. For arrays that are too short, the reported length is the
    // position of the first missing element without a default. That is why three music values give
    // "length 4": the fourth has a default, the fifth, the volume, has none. The job of three
    // elements gives 4 for the same reason. The 26 zeros also have wrong types, yet the excess
    // length is what is reported.
    const Case cases[] = {
            {"fps as 30.0", [](json& j) { j["fps"] = 30.0; }, "invalid type: floating point `30.0`, expected i64"},
            {"2^63", [](json& j) { j["fps"] = 9223372036854775808ull; },
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"missing camera", [](json& j) { j.erase("camera"); }, "missing field `camera`"},
            {"content null", [](json& j) { j["content"] = nullptr; }, "invalid type: null, expected struct RawRect"},
            {"short content",
             [](json& j) {
                 // All four numbers of this rectangle are required, so here the reported length
                 // equals the real one.
                 j["content"] = json::array({0, 0, 1920});
             },
             "invalid length 3, expected struct RawRect with 4 elements"},
            {"fx row of four",
             [](json& j) {
                 j["cursor"] = {{"png", "x"}, {"track", json::array({json::array({12, 100, 40, 48})})}};
             },
             "invalid length 4, expected a tuple of size 5"},
            {"fx frame 12.0",
             [](json& j) {
                 // The whole-number rule also holds deep inside a track row; the other four values
                 // are valid, so the frame is the one refused.
                 j["cursor"] = {{"png", "x"}, {"track", json::array({json::array({12.0, 1, 1, 2, 1})})}};
             },
             "invalid type: floating point `12.0`, expected i64"},
            {"fx without track",
             [](json& j) {
                 j["highlight"] = {{"png", "x"}};
             },
             "missing field `track`"},
            {"spot run of seven",
             [](json& j) {
                 j["spot"] = {{"runs", json::array({json::array({0, 1, 2, 3, 4, 5, 6})})}};
             },
             "invalid length 7, expected an array of length 8"},
            {"masks null",
             [](json& j) {
                 // Null is not the same as leaving the key out: a field with a default may be
                 // absent and still refuse null, as the mic_clean case does too.
                 j["spot"] = {{"masks", nullptr}, {"runs", json::array()}};
             },
             "invalid type: null, expected a sequence"},
            {"music of three",
             [](json& j) {
                 j["music"] = json::array({json::array({"a", 1, 2})});
             },
             "invalid length 4, expected struct RawMusic with 8 elements"},
            {"duck as 1",
             [](json& j) {
                 // The object leaves out the music field that has a default and is not refused for
                 // it; the number in duck is what fails, as 1 is not taken for true.
                 j["music"] = json::array({{{"file", "a"}, {"at_ms", 0}, {"len_ms", 1}, {"volume", 1}, {"duck", 1}}});
             },
             "invalid type: integer `1`, expected a boolean"},
            {"mic_clean null", [](json& j) { j["mic_clean"] = nullptr; }, "invalid type: null, expected a boolean"},
            {"mask_png null in a look",
             [](json& j) {
                 // The other fields are valid, so the error can come from the mask alone. The mask
                 // is required text, while the ring picture may be missing, as the next test
                 // shows.
                 j["webcam"] = {{"x", 0},
                                {"y", 0},
                                {"w", 16},
                                {"h", 16},
                                {"crop", json::array({0, 0, 16, 16})},
                                {"mask_png", nullptr}};
             },
             "invalid type: null, expected a string"},
            {"crop of three",
             [](json& j) {
                 j["webcam"] = {{"x", 0},         {"y", 0}, {"w", 16}, {"h", 16}, {"crop", json::array({0, 0, 16})},
                                {"mask_png", "m"}};
             },
             "invalid length 3, expected an array of length 4"},
            {"a number", [](json& j) { j = 5; }, "invalid type: integer `5`, expected struct RawJob"},
            {"empty array", [](json& j) { j = json::array(); },
             "invalid length 0, expected struct RawJob with 25 elements"},
            {"three elements",
             [](json& j) {
                 j = json::array({"k", "mp4", 30});
             },
             "invalid length 4, expected struct RawJob with 25 elements"},
            {"26 elements", [](json& j) { j = json(std::vector<int>(26, 0)); },
             "invalid length 26, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        // A new job for each case, so that one change cannot hide or cause the message of the
        // next.
        auto j = job();
        c.change(j);
        const auto read = read_job(j);
        // Stops on an accepted job, because there would be no error to read on the next line.
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.message) << c.what;
    }
}

TEST(ExportJob, DefaultsNullsAndPositionalRecordsRead) {
    auto j = job();
    // For this field null means absent, unlike the nulls refused above.
    j["chrome"] = nullptr;
    // One positional value fills the first field, the microphone at 50; the mix is missing and
    // takes its default of 100.
    j["volume"] = json::array({50});
    // Five of the eight values: the fifth is the volume, 40, and the missing ones fall back to
    // defaults, so duck reads as false.
    j["music"] = json::array({json::array({"m", 0, 100, 0, 40})});
    j["webcam"] = json::array({0, 0, 16, 16, json::array({0, 0, 16, 16}), "mask"});
    // The row's fifth value is written as the integer 1 and read as an opacity of 1.0, so
    // fractional fields accept whole numbers. The unknown key beside the track is ignored.
    j["cursor"] = {{"png", "x"}, {"track", json::array({json::array({12, 100, 40, 48, 1})})}, {"other", 1}};
    // The reader keeps the sign and does not judge the range.
    j["frames"] = -3;
    const auto read = read_job(j);
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->chrome);
    EXPECT_EQ(read->volume->mic, 50);
    EXPECT_EQ(read->volume->mix, 100);
    EXPECT_EQ(read->music[0].volume, 40);
    EXPECT_FALSE(read->music[0].duck);
    EXPECT_FALSE(read->webcam->ring_png);
    EXPECT_DOUBLE_EQ(read->cursor->track[0].alpha, 1.0);
    EXPECT_EQ(*read->frames, -3);

    // Eleven of the 25 fields in their fixed order. The remaining fourteen must all have defaults,
    // or the reading would end with an "invalid length" error as in the table above.
    auto positional = json::array({"k", "mp4", 30, nullptr, json::array({640, 360}),
                                   json::array({json::array({0, 1000})}), json::array({0, 0, 640, 360}), nullptr,
                                   nullptr, nullptr, json::array({json::array({0, 0, 0, 640, 360})})});
    const auto eleven = read_job(positional);
    ASSERT_TRUE(eleven) << eleven.error();
    EXPECT_EQ(eleven->stage.w, 640);
    EXPECT_FALSE(eleven->mic_clean);
}

}  // namespace
