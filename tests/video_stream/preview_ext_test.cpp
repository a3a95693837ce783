/*
 * Checks which paths count as media by their extension alone. The paths are plain strings for
 * which no file is created, so the answer can't depend on the disk.
 */
#include "video_stream/preview_ext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PreviewExt, AcceptsEveryMediaExtensionInAnyCase) {
    const char* exts[] = {"ts",  "mp4", "mov",  "mkv",  "avi",  "m4v",  "wmv",  "flv", "mpg", "mts",
                          "3gp", "ogv", "vob",  "mxf",  "asf",  "f4v",  "wav",  "mp3", "m4a", "aac",
                          "ogg", "wma", "webm", "mpeg", "m2ts", "flac", "opus", "aiff"};
    for (const std::string ext : exts) {
        EXPECT_TRUE(preview::is_video_ext("/media/clip." + ext)) << ext;
        std::string upper = ext;
        // The cast keeps toupper within its defined range, since a plain char may be negative.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(preview::is_video_ext("/media/Clip." + upper)) << upper;
    }
}

TEST(PreviewExt, RejectsOtherNames) {
    // The extension has to match as a whole: "mp" is too short and "mp44" too long, though both
    // share their beginning with "mp4".
    const char* paths[] = {
            "/media/clip",           // no extension
            "/media/..",             // not a file name
            "/media/.mp4",           // a hidden file, not an extension
            "/media/clip.",          // empty extension
            "/media/clip.txt",       //
            "/media/clip.mp4.part",  // only the last extension counts
            "/media/clip.m\xff",     // extension not valid text
            "/media/clip.mp",        //
            "/media/clip.mp44",      //
    };
    for (const char* p : paths) EXPECT_FALSE(preview::is_video_ext(p)) << p;
}

}  // namespace
