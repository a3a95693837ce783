/*
 * Checks the JSON record of a call's phrases that is kept next to its media file: where it lies,
 * what is accepted on reading and the exact text written. Reading is all or nothing, so a defect
 * in one phrase discards the whole record, while writing drops an unusable vector and keeps its
 * phrase. The last test joins the path rule and the parser through load, using real files in a
 * temporary tree.
 */
#include "store/call_voices.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;

// Only the last extension is replaced, and a name without one gets the suffix added. Media files
// that differ only in extension therefore share one record.
TEST(CallVoiceRecord, PathReplacesTheExtension) {
    EXPECT_EQ(callvoices::record_path("/r/Call 1.mp4"), fs::path("/r/Call 1.voices.json"));
    EXPECT_EQ(callvoices::record_path("/r/call"), fs::path("/r/call.voices.json"));
    EXPECT_EQ(callvoices::record_path("/r/a.b.m4a"), fs::path("/r/a.b.voices.json"));
}

// Unknown fields are skipped whatever they hold, even a repeated key inside "extra" or a null.
// Whole numbers are accepted for float fields, side is kept as written without changing its case,
// and text, cl and xv are optional and stay empty when absent.
TEST(CallVoiceRecord, ReadsValidRecords) {
    const auto r = callvoices::parse(
            R"( {"version":1,"extra":{"x":1,"x":2},"duration_sec":12,"phrases":[
              {"side":"me","start":3,"end":4.5,"text":"привет","cl":[0.5,-1],"xv":[1e-3],"other":null},
              {"side":"Me","start":5,"end":6}]} )");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, 1u);
    EXPECT_EQ(r->duration_sec, 12.0f);
    ASSERT_EQ(r->phrases.size(), 2u);
    EXPECT_EQ(r->phrases[0].start, 3.0f);
    EXPECT_EQ(r->phrases[0].text, "привет");
    EXPECT_EQ(r->phrases[0].cl, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_EQ(r->phrases[0].xv, (std::vector<float>{1e-3f}));
    EXPECT_EQ(r->phrases[1].side, "Me");
    EXPECT_TRUE(r->phrases[1].text.empty());
    EXPECT_TRUE(r->phrases[1].cl.empty());
}

TEST(CallVoiceRecord, AnyProblemGivesNothing) {
    // A valid phrase, so that a row using it fails for the one defect it shows and not because of
    // its phrase.
    const std::string phrase = R"({"side":"me","start":0,"end":1})";
    // The version must be a whole number equal to 1: 1.0 and -1 fail, and 4294967297 is 2^32 + 1,
    // which would pass as 1 if it were cut to 32 bits. Known fields may be neither repeated nor
    // null, although unknown ones may, and anything but whitespace after the closing brace spoils
    // the record.
    const std::string cases[] = {
            R"({"version":2,"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"version":1,"duration_sec":1,"phrases":[]})",
            R"({"version":1.0,"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"version":-1,"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"version":4294967297,"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"version":1,"phrases":[)" + phrase + "]}",
            R"({"version":1,"duration_sec":1})",
            R"({"version":1,"version":1,"duration_sec":1,"phrases":[)" + phrase + "]}",
            R"({"version":1,"duration_sec":null,"phrases":[)" + phrase + "]}",
            R"({"version":1,"duration_sec":1,"phrases":[{"side":"me","start":0}]})",
            R"({"version":1,"duration_sec":1,"phrases":[{"start":0,"end":1}]})",
            R"({"version":1,"duration_sec":1,"phrases":[{"side":"me","side":"them","start":0,"end":1}]})",
            R"({"version":1,"duration_sec":1,"phrases":[{"side":"me","start":0,"end":1,"text":null}]})",
            R"({"version":1,"duration_sec":1,"phrases":[{"side":"me","start":0,"end":1,"cl":[1,null]}]})",
            R"({"version":1,"duration_sec":1,"phrases":[{"side":"me","start":"0","end":1}]})",
            R"({"version":1,"duration_sec":1,"phrases":[1]})",
            R"({"version":1,"duration_sec":1,"phrases":[)" + phrase + "]} x",
            R"([1])",
            "",
            R"({"version":1,"duration_sec":1,"phrases":[)",
    };
    for (const auto& c : cases) EXPECT_FALSE(callvoices::parse(c)) << c;
}

// Vector values are rounded to four decimals, halves away from zero: 0.123456 gives 0.1235,
// 0.00004 gives 0 and -0.00005 gives -1e-04. Times keep their full precision. An infinity or NaN,
// which JSON can't express, drops its vector, and so does 3e38, which leaves the float range when
// scaled for rounding. Empty vectors are left out, but an empty text is written.
TEST(CallVoiceRecord, RendersCompactlyWithRoundedVectors) {
    callvoices::CallVoices record;
    record.duration_sec = 61.25f;
    record.phrases = {
            {"me", 0.1f, 2.0f, "да \"нет\"", {0.123456f, 0.00004f, 0.00005f, -0.00005f}, {1.0f}},
            {"them", 3.0f, 4.5f, "", {}, {}},
            {"them", 5.0f, 6.0f, "bad", {NAN, 0.5f}, {0.25f}},  // one bad vector drops that vector only
            {"them", 7.0f, 8.0f, "big", {3e38f}, {INFINITY}},   // both overflow when rounded
    };
    const auto text = callvoices::render(record);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, R"({"version":1,"duration_sec":61.25,"phrases":[)"
                     R"({"side":"me","start":0.1,"end":2,"text":"да \"нет\"","cl":[0.1235,0,1e-04,-1e-04],"xv":[1]},)"
                     R"({"side":"them","start":3,"end":4.5,"text":""},)"
                     R"({"side":"them","start":5,"end":6,"text":"bad","xv":[0.25]},)"
                     R"({"side":"them","start":7,"end":8,"text":"big"}]})");
    // What render writes, parse must accept: a start of 0.1f comes back as the same float, and a
    // dropped vector reads as empty.
    const auto back = callvoices::parse(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->phrases.size(), 4u);
    EXPECT_EQ(back->phrases[0].start, 0.1f);
    EXPECT_TRUE(back->phrases[2].cl.empty());

    // The byte 0xFF can't occur in UTF-8. Unlike a bad vector, bad text makes the whole render
    // fail.
    record.phrases[1].text = "\xFF";
    EXPECT_FALSE(callvoices::render(record));
}

TEST(CallVoiceRecord, LoadsBesideTheMediaFile) {
    testsupport::TempEnv env;
    const fs::path media = env.root() / "call.mp4";
    EXPECT_FALSE(callvoices::load(media));
    testsupport::write_text(env.root() / "call.voices.json",
                            R"({"version":1,"duration_sec":1,"phrases":[{"side":"them","start":0,"end":1}]})");
    const auto r = callvoices::load(media);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->phrases.at(0).side, "them");
    // A folder under the record's name exists but can't be read as a file, and load must answer as
    // it does for a missing record.
    fs::remove(env.root() / "call.voices.json");
    fs::create_directories(env.root() / "call.voices.json");
    EXPECT_FALSE(callvoices::load(media));
}

}  // namespace
